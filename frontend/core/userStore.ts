// A reactive in-memory copy of the signed-in user's record for the layout and pages.
import { reactive } from 'vue';
import AuthService, { type UserInfo } from './auth';

export interface UserState {
  user: UserInfo | null;
}

export const userStore = reactive<UserState>({ user: null });

function refreshFromAuth(): void {
  try {
    const stored = AuthService.getUserInfo();
    // With nothing stored the current record stays: a logout does not clear the store.
    if (stored) userStore.user = stored;
  } catch {
    userStore.user = null;
  }
}

refreshFromAuth();

export interface UserStoreAccessor {
  user: UserInfo | null;
  setUser(user: UserInfo | null): void;
  clearUser(): void;
  refreshFromAuth(): void;
  isLoggedIn(): boolean;
}

export function useUserStore(): UserStoreAccessor {
  return {
    get user() {
      return userStore.user;
    },
    set user(user: UserInfo | null) {
      userStore.user = user;
    },
    setUser(user) {
      userStore.user = user;
    },
    clearUser() {
      userStore.user = null;
    },
    refreshFromAuth,
    isLoggedIn() {
      return userStore.user !== null;
    },
  };
}
