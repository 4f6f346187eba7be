// A class attribute from names, leaving out the false ones: cx('card', on && 'on').
export const cx = (...names) => names.filter(Boolean).join(' ');
