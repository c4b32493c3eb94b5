// One frequency chart of the result screens: a log or linear frequency axis, monotone lines, no animation;
// charts given the same syncId share the hovered frequency.

import { CartesianGrid, Line, LineChart, Tooltip, XAxis, YAxis } from 'recharts';
import type { Theme } from '../../ui/theme';
import type { AxisScale, BandMode } from './bands';
import { absorptionTicks, frequencyDomain, frequencyTickLabel, frequencyTicks, valueAxis } from './chartAxis';
import { chartLayout, useChartColours } from './chartStyle';
import { texts } from './texts';

export interface ChartLine {
  key: string;
  name: string;
  colour: string;
  width: number;
  dashed?: boolean;
}

export interface FrequencyChartProps {
  rows: ReadonlyArray<{ freq: number }>;
  lines: ChartLine[];
  kind: 'impedance' | 'absorption';
  mode: BandMode;
  scale: AxisScale;
  theme: Theme;
  width: number;
  variant: 'detail' | 'comparison';
  syncId: string;
  connectNulls?: boolean;
  // False where a caption under the chart names the frequency axis instead.
  frequencyTitle?: boolean;
}

export const chartHeight = 320;

export function visibleRows<R extends { freq: number }>(rows: readonly R[], scale: AxisScale): R[] {
  return scale === 'log' ? rows.filter((r) => r.freq > 0) : [...rows];
}

export function FrequencyChart(props: FrequencyChartProps) {
  const { kind, mode, scale, theme, width } = props;
  const rows = visibleRows(props.rows, scale);
  const colours = useChartColours(theme);
  const layout = chartLayout(width, props.variant);
  const domain = frequencyDomain(rows, scale) ?? ['auto', 'auto'];
  const ticks = frequencyTicks(rows, scale, width || undefined, mode);
  const tick = { fill: colours.tick, fontSize: layout.tickSize, fontFamily: colours.font };
  const title = (value: string) =>
    layout.compact ? undefined : { value, fill: colours.title, fontSize: layout.titleSize, fontFamily: colours.font };
  const band = mode !== 'full';
  // The impedance axis on round values of the lines drawn; the absorption axis is fixed.
  const impedanceAxis =
    kind === 'impedance'
      ? valueAxis(rows.flatMap((row) => props.lines.map((line) => (row as Record<string, unknown>)[line.key] as number)))
      : null;
  if (width <= 0) return null;
  return (
    <LineChart width={width} height={chartHeight} data={rows as object[]} margin={layout.margin} syncId={props.syncId}>
      <CartesianGrid stroke={colours.gridHorizontal} vertical={false} />
      <CartesianGrid stroke={colours.gridVertical} horizontal={false} />
      <XAxis
        dataKey="freq"
        type="number"
        scale={scale === 'log' ? 'log' : 'linear'}
        domain={domain}
        ticks={ticks}
        tickFormatter={(v: number) => frequencyTickLabel(v)}
        allowDataOverflow
        height={layout.xHeight}
        tickMargin={layout.xTickGap}
        tick={tick}
        stroke={colours.tick}
        label={props.frequencyTitle !== false && title(texts.frequencyAxis) && { ...title(texts.frequencyAxis), position: 'insideBottom', offset: 0 }}
      />
      <YAxis
        type="number"
        width={layout.yWidth}
        mirror={layout.yMirror}
        tickMargin={layout.yTickGap}
        tick={tick}
        stroke={colours.tick}
        domain={kind === 'absorption' ? [0, 1.05] : (impedanceAxis?.domain ?? ['auto', 'auto'])}
        ticks={kind === 'absorption' ? absorptionTicks : impedanceAxis?.ticks}
        tickCount={kind === 'absorption' || impedanceAxis ? undefined : 6}
        tickFormatter={(v: number) => v.toFixed(1)}
        label={
          title(kind === 'absorption' ? texts.absorptionAxis : texts.impedanceAxis) && {
            ...title(kind === 'absorption' ? texts.absorptionAxis : texts.impedanceAxis),
            angle: -90,
            position: 'insideLeft',
            // Centred on the axis: anchored at its start the rotated title runs off the top of the chart.
            textAnchor: 'middle',
          }
        }
      />
      <Tooltip
        isAnimationActive={false}
        labelFormatter={(v) => texts.hz(frequencyTickLabel(Number(v)))}
        formatter={(v) => (typeof v === 'number' ? v.toFixed(2) : String(v ?? ''))}
        // The hovered frequency: a line across the plot and its values beside it, in the interface's type.
        cursor={{ stroke: colours.cursor, strokeWidth: 1 }}
        contentStyle={{ borderRadius: colours.radius, border: `1px solid ${colours.tooltipBorder}`, background: colours.tooltipBackground, fontFamily: colours.font }}
        labelStyle={{ color: colours.title, fontWeight: 600 }}
      />
      {props.lines.map((line) => (
        <Line
          key={line.key}
          dataKey={line.key}
          name={line.name}
          type="monotone"
          stroke={line.colour}
          strokeWidth={line.width}
          strokeDasharray={line.dashed ? '6 6' : undefined}
          dot={band ? { r: 2, fill: line.colour, stroke: line.colour } : false}
          activeDot={{ r: band ? 3.5 : 3 }}
          isAnimationActive={false}
          connectNulls={props.connectNulls}
        />
      ))}
    </LineChart>
  );
}
