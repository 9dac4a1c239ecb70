// The page globals the journeys reach into (development builds only): shell/devTools.ts
// declares window.__lumoraDev.
import '@/shell/devTools';
