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
  // Why automatic analysis after a measurement is switched off.
  offline: 'Offline',
  // The narrow windows' measurement chooser of the measurement and analysis tabs.
  chooser: {
    chip: 'Measurement',
    choose: 'Choose measurement',
    tapToChoose: 'Tap to choose',
    sheetSubtitle: 'Search or pick from recent measurements.',
    organize: 'Project tree and organize',
    analyzed: 'Analyzed',
    noResult: 'No result',
  },
} as const;
