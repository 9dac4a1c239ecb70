// The UI library with default options, and every icon of its set registered globally under
// its own name (views refer to icons by name). The pieces the first screen shows come with the
// entry script and its stylesheet; the rest of the library, its styles and the whole icon set
// come from a chunk of their own, loaded before any other view (shell/main.ts) and not before:
// a visitor who only sees the sign-in screen never pays for them.
import type { App } from 'vue';
import {
  ID_INJECTION_KEY,
  provideGlobalConfig,
  ElAvatar,
  ElBreadcrumb,
  ElBreadcrumbItem,
  ElButton,
  ElIcon,
  ElTooltip,
} from 'element-plus';
import 'element-plus/theme-chalk/base.css';
import 'element-plus/theme-chalk/el-icon.css';
import 'element-plus/theme-chalk/el-popper.css';
import 'element-plus/theme-chalk/el-avatar.css';
import 'element-plus/theme-chalk/el-breadcrumb.css';
import 'element-plus/theme-chalk/el-breadcrumb-item.css';
import 'element-plus/theme-chalk/el-button.css';
// The sign-in view's toasts and its prompt for an invitation code, which may open before the
// rest of the library is ever needed.
import 'element-plus/theme-chalk/el-badge.css';
import 'element-plus/theme-chalk/el-message.css';
import 'element-plus/theme-chalk/el-overlay.css';
import 'element-plus/theme-chalk/el-input.css';
import 'element-plus/theme-chalk/el-message-box.css';
import { Document, Share, ShoppingBag, TrendCharts, User } from '@element-plus/icons-vue';
import en from 'element-plus/es/locale/lang/en.mjs';

/**
 * The library's own texts as they are by default, except the names it gives screen readers
 * (a dialog's close mark, the breadcrumb), which are spoken in the user's language.
 */
export const uiLocale = {
  ...en,
  el: {
    ...en.el,
    breadcrumb: { ...en.el.breadcrumb, label: '当前位置' },
    dialog: { ...en.el.dialog, close: '关闭对话框' },
    drawer: { ...en.el.drawer, close: '关闭对话框' },
    messagebox: { ...en.el.messagebox, close: '关闭对话框' },
  },
};

/** The components the frame and the sign-in view use, and the menu's icons by name. */
export function installUi(app: App): void {
  provideGlobalConfig({ locale: uiLocale }, app, true);
  for (const component of [ElAvatar, ElBreadcrumb, ElBreadcrumbItem, ElButton, ElIcon, ElTooltip]) {
    app.use(component);
  }
  for (const [name, icon] of Object.entries({ Document, Share, ShoppingBag, TrendCharts, User })) {
    app.component(name, icon);
  }
}

/**
 * The ids the UI library gives its pieces (a tooltip's trigger and its content, say) from one
 * sequence where the first screen is rendered at build time and where the app takes that markup
 * over, so that the markup's ids are the app's own.
 */
export function provideFirstScreenIds(app: App): void {
  app.provide(ID_INJECTION_KEY, { prefix: 1, current: 0 });
}

const installed = new WeakMap<App, Promise<void>>();

/** The whole library (components, directives, global properties) and every icon; once an app. */
export function installFullUi(app: App): Promise<void> {
  let done = installed.get(app);
  if (!done) {
    done = import('./installFullUi').then((module) => module.installFullUi(app));
    installed.set(app, done);
  }
  return done;
}
