// Entry: the application with its router and the UI library (the first screen's part of it
// here, the rest before any other view).
import { createSSRApp } from 'vue';
// First, so that the library's styles come before the app's own, as they always have.
import { installFullUi, installUi, provideFirstScreenIds } from './installUi';
import '@fontsource/nunito/latin-400.css';
import '@fontsource/nunito/latin-600.css';
import '@fontsource/nunito/latin-700.css';
import '@/assets/global.css';
import App from './App.vue';
import AuthService from '@/core/auth';
import { installLiveRegions } from '@/core/announce';
import { useContrastLook } from '@/core/contrast';
import { CURRENT_ENV } from '@/core/config';
import { installDevTools } from './devTools';
import { viewLoader } from './viewLoader';
import { createAppRouter } from './router';
import {
  FIRST_SCREEN_ATTRIBUTE,
  STORED_SESSION_ATTRIBUTE,
  STORED_USER_ATTRIBUTE,
} from './firstScreenMarkers';
import { afterFirstPaint } from './firstPaint';
import { canTakeOver } from './pictureTakeOver';

// Able to take the page's picture over (hydration); drawn anew where it cannot (below).
const app = createSSRApp(App);
const router = createAppRouter();
// A forced logout brings the user to /login by in-page navigation.
AuthService.setNavigator((path) => router.push(path));

app.use(router);
installUi(app);
// The sign-in view needs only what the first screen has, the catalogue (the first screen after
// a sign-in) brings its own pieces and loads the rest later; every other view waits for the
// whole library.
viewLoader.requireBefore(() => installFullUi(app), ['WechatLogin', 'ExamManagement']);
if (CURRENT_ENV === 'development') installDevTools(router);

useContrastLook();
installLiveRegions();

// The built page arrives with the first screen already drawn in #app (tooling/firstScreen.ts).
// Mounting once the first route's view is loaded takes that picture over, or replaces it, in
// one synchronous render: no frame shows the frame without its view, or an empty window.
// Without a stored session the picture is the whole sign-in screen, so the window first shows
// it and the app takes it over after; with one, the picture is only the frame, the app draws
// its own at once.
void router
  .isReady()
  .catch(() => undefined)
  .then(() =>
    document.documentElement.hasAttribute(STORED_SESSION_ATTRIBUTE) ? undefined : afterFirstPaint(),
  )
  .then(() => {
    const root = document.getElementById('app');
    const takeOver = canTakeOver(document, router.currentRoute.value.path);
    root?.removeAttribute(FIRST_SCREEN_ATTRIBUTE);
    root?.removeAttribute(STORED_USER_ATTRIBUTE);
    // A picture the app cannot take over goes: the app draws into the emptied #app.
    if (takeOver) provideFirstScreenIds(app);
    else root?.replaceChildren();
    app.mount('#app');
  });
