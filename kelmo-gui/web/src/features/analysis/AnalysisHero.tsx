import { Button } from '../../ui/Button';
import { Card } from '../../ui/Card';
import { Field } from '../../ui/Field';
import { nodeLabel, statusTone } from '../../ui/jobDisplay';
import { StatusDot } from '../../ui/StatusDot';
import { emptyNodeText, type Node, type NodeListState } from './rules';
import { texts } from './texts';
import { Select } from '../../ui/Select';

export interface AnalysisHeroProps {
  title: string | null;
  nodes: Node[];
  nodeState: NodeListState;
  chosenNodeId: number | null;
  onChooseNode: (id: number) => void;
  mobile: boolean;
  hasCloudMeasurements: boolean;
  datasetLoaded: boolean;
  startPending: boolean;
  runMissingPending: boolean;
  clearPending: boolean;
  clearArmed: boolean;
  onStart: () => void;
  onRunMissing: () => void;
  onClearAll: () => void;
}

// The selected measurement's title, the node picker and the three actions.
export function AnalysisHero(props: AnalysisHeroProps) {
  const chosen = props.nodes.find((node) => node.id === props.chosenNodeId) ?? null;
  const chosenShown = chosen !== null;
  const busy = props.startPending || props.runMissingPending;
  const dotTone =
    chosen !== null ? statusTone(chosen.status) : props.nodeState === 'failed' ? 'danger' : props.nodeState === 'loading' ? 'warning' : 'ok';
  const empty = props.nodes.length === 0;
  const clearButton = (
    <Button variant={props.clearArmed ? 'danger' : 'secondary'} busy={props.clearPending} busyLabel={texts.clearing} onClick={props.onClearAll}>
      {props.clearArmed ? texts.confirmClear : texts.clearAll}
    </Button>
  );
  return (
    <Card className="analysis-hero" testId="analysis-hero" headingLevel={2} title={<span data-testid="analysis-title">{props.title ?? texts.selectMeasurement}</span>}>
      <Field
        className="node-picker"
        label={
          <>
            {texts.node} <StatusDot tone={dotTone} />
          </>
        }
      >
        {(control) => (
          <Select
            {...control}
            data-testid="node-picker"
            value={empty ? '' : chosenShown ? String(chosen.id) : ''}
            disabled={props.nodeState === 'loading' || empty}
            onChange={(event) => event.target.value && props.onChooseNode(Number(event.target.value))}
          >
            {empty ? (
              <option value="">{emptyNodeText(props.nodeState)}</option>
            ) : (
              <>
                {!chosenShown && <option value="">{texts.selectNode}</option>}
                {props.nodes.map((node) => (
                  <option key={node.id} value={String(node.id)}>
                    {nodeLabel(node.name, '…')}
                  </option>
                ))}
              </>
            )}
          </Select>
        )}
      </Field>
      <div className="hero-actions">
        <Button
          busy={props.runMissingPending}
          busyLabel={texts.queueing}
          disabled={busy || props.chosenNodeId === null || !props.hasCloudMeasurements || !chosenShown}
          onClick={props.onRunMissing}
        >
          {texts.runMissing}
        </Button>
        {props.mobile ? (
          <details className="hero-more">
            <summary>{texts.more}</summary>
            {clearButton}
          </details>
        ) : (
          clearButton
        )}
        <Button variant="primary" busy={props.startPending} busyLabel={texts.submitting} disabled={busy || !props.datasetLoaded || !chosenShown} onClick={props.onStart}>
          {texts.startAnalysis}
        </Button>
      </div>
    </Card>
  );
}
