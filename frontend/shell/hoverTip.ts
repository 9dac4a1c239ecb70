// One tooltip for the whole window, moved to the element under the pointer: the frame's icon
// buttons, the user card's figures, the catalogue's long names and folder labels. A tooltip
// component per control would be built with the frame on every start and with every list
// drawn; this one is built when a tip first shows (shell/HoverTip.vue).
import { reactive, type Directive } from 'vue';

export type TipPlacement = 'top' | 'bottom' | 'left' | 'right';

export const hoverTip = reactive({
  /** Whether the tooltip has been built: not until a tip first shows. */
  built: false,
  visible: false,
  text: '',
  placement: 'top' as TipPlacement,
  target: undefined as HTMLElement | undefined,
});

let timer: ReturnType<typeof setTimeout> | null = null;
let pending: HTMLElement | null = null;

/** Shows `text` at `target`, after `delay` ms of the pointer resting there. */
export function showHoverTip(
  target: HTMLElement,
  text: string,
  placement: TipPlacement,
  delay = 0,
): void {
  hideHoverTip();
  const show = () => {
    timer = null;
    pending = null;
    Object.assign(hoverTip, { built: true, visible: true, text, placement, target });
  };
  if (delay > 0) {
    pending = target;
    timer = setTimeout(show, delay);
  } else show();
}

export function hideHoverTip(): void {
  if (timer !== null) clearTimeout(timer);
  timer = null;
  pending = null;
  hoverTip.visible = false;
}

/** Hides the tip if it is shown at `target`, or about to be. */
export function hideHoverTipAt(target: HTMLElement): void {
  if (hoverTip.target === target || pending === target) hideHoverTip();
}

const tips = new WeakMap<HTMLElement, string>();

/** `v-tip:placement="text"`: the shared tooltip while the pointer is on the element. */
export const vTip: Directive<HTMLElement, string, string> = {
  mounted(element, binding) {
    tips.set(element, binding.value);
    element.addEventListener('mouseenter', () => {
      const text = tips.get(element);
      if (text) showHoverTip(element, text, (binding.arg as TipPlacement | undefined) ?? 'top');
    });
    element.addEventListener('mouseleave', () => hideHoverTipAt(element));
  },
  updated(element, binding) {
    tips.set(element, binding.value);
    if (hoverTip.target === element && hoverTip.visible) hoverTip.text = binding.value;
  },
  beforeUnmount(element) {
    hideHoverTipAt(element);
  },
};
