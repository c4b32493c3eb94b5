import type { ReactNode, Ref } from 'react';
import { Card } from '../../ui/Card';

// A chart's section: its title in the charts' title colour, the legend and actions beside it, then the chart.
// The section is what a figure export draws.
export function ChartSection(props: {
  sectionRef: Ref<HTMLElement>;
  title: string;
  colour: string;
  legend: ReactNode;
  actions: ReactNode;
  testId?: string;
  children: ReactNode;
}) {
  return (
    <Card
      ref={props.sectionRef}
      className="chart-section"
      testId={props.testId}
      title={<span style={{ color: props.colour }}>{props.title}</span>}
      meta={props.legend}
      actions={props.actions}
    >
      {props.children}
    </Card>
  );
}
