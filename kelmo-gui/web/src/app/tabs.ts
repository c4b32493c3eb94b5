// The workspace tabs: which ones a user sees and how the arrow keys move between them.

export type TabId = 'measurement' | 'analysis' | 'projects' | 'trash' | 'settings' | 'admin';

export function visibleTabs(isAdmin: boolean): TabId[] {
  const tabs: TabId[] = ['measurement', 'analysis', 'projects', 'trash', 'settings'];
  return isAdmin ? [...tabs, 'admin'] : tabs;
}

export function neighbourTab(tabs: TabId[], current: TabId, direction: -1 | 1): TabId {
  const index = Math.max(0, tabs.indexOf(current));
  return tabs[(index + direction + tabs.length) % tabs.length]!;
}
