// Account sign-in: filled in with the sign-in view. Until then the main layout shows.
export function useAuth() {
  return {
    authState: 'authenticated',
    authError: '',
    authBusy: false,
    login: async () => true,
    logout: async () => {},
    refreshAuth: async () => {},
  };
}
