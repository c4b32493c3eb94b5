// The two colour themes; their tokens are in theme.css.

export type Theme = 'light' | 'dark';
