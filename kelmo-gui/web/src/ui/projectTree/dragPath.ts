// How a project tree moves things: the one small interface behind which each place keeps its own drag path
// (the projects screen's typed drag events, the tabs' pointer drag layer with native drops beside it).

import type { HTMLAttributes } from 'react';
import type { TreeMeasurement, TreeProject } from './tree';

// Attributes and handlers spread onto an element, data attributes among them.
export type ElementProps = HTMLAttributes<HTMLElement> & { [data: `data-${string}`]: string | undefined };

export interface DropArea {
  props: ElementProps;
  // A drag is over this area and it would take the drop.
  highlighted: boolean;
}

export interface TreeDragPath<P extends TreeProject, M extends TreeMeasurement> {
  // The whole tree and its Unsorted section: each place drops onto Unsorted through one of the two.
  tree: DropArea;
  unsorted: DropArea;
  project: (project: P) => DropArea;
  // A project's header; `movable` says the tree lets it move (managed, nothing pending, not being renamed),
  // `creating` that the new-project form is open.
  projectHeader: (project: P, movable: boolean, creating: boolean) => ElementProps;
  // A measurement's row, carrying `ids` (the whole selection when the row is part of a multiple one).
  measurement: (row: M, ids: number[]) => ElementProps;
  dragged: (row: M) => boolean;
}

export const noDrops: DropArea = { props: {}, highlighted: false };
