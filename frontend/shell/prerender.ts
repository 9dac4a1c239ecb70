// The first screen as markup, rendered at build time (tooling/firstScreen.ts) from the same
// components, route table and UI library the app mounts, for a visitor without a session: the
// frame (title bar, sidebar, signed-out user card, breadcrumb) around the sign-in view.
import { createSSRApp } from 'vue';
import { renderToString } from 'vue/server-renderer';
import { createMemoryHistory } from 'vue-router';
import { ZINDEX_INJECTION_KEY } from 'element-plus';
import App from './App.vue';
import { installUi, provideFirstScreenIds } from './installUi';
import { createAppRouter } from './router';

// The catalogue's opening requests, which the page starts itself for a stored session.
export { openingUrls } from '@/views/ExamManagement/openingRequests';

export async function renderFirstScreen(): Promise<string> {
  const router = createAppRouter(createMemoryHistory(), {
    isLoggedIn: () => false,
    tryAutoLogin: async () => false,
  });
  const app = createSSRApp(App);
  // A component that fails here would leave a broken picture in every build: fail the build.
  const failures: unknown[] = [];
  app.config.errorHandler = (error) => {
    failures.push(error);
  };
  app.use(router);
  installUi(app);
  // Ids and stacking of the UI library's overlays; none of them is open on the first screen.
  provideFirstScreenIds(app);
  app.provide(ZINDEX_INJECTION_KEY, { current: 0 });
  await router.push('/');
  await router.isReady();
  const markup = await renderToString(app);
  if (failures.length) {
    throw new Error(`the first screen did not render: ${failures.map(String).join('; ')}`);
  }
  return markup;
}
