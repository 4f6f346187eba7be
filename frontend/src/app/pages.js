import { ChartColumn, House, Settings, Shield } from 'lucide-react';
import { PAGES } from '../lib/i18n.js';

// The pages in sidebar order: the stored value is the Russian name in both languages.
export const PAGE_LIST = [
  { value: PAGES.home, label: ['Главная', 'Home'], Icon: House },
  { value: PAGES.security, label: ['Безопасность', 'Security'], Icon: Shield },
  { value: PAGES.statistics, label: ['Статистика', 'Statistics'], Icon: ChartColumn },
  { value: PAGES.settings, label: ['Настройки', 'Settings'], Icon: Settings },
];
