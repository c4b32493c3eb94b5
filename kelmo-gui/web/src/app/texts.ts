export const texts = {
  tabs: {
    measurement: 'Measurement',
    analysis: 'Analysis',
    projects: 'Projects',
    trash: 'Trash',
    settings: 'Settings',
    admin: 'Admin',
  },
  darkMode: 'Dark mode',
  lightMode: 'Light mode',
  logOut: 'Log out',
  primary: 'Primary',
  placeholder: 'This screen is not built yet.',
  activityLog: 'Activity log',
  loading: 'Loading session...',
} as const;
