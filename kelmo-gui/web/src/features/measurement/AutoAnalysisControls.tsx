import { texts } from './texts';
import { Switch } from '../../ui/Choice';
import { Field } from '../../ui/Field';
import { Select } from '../../ui/Select';

export interface AutoAnalysisProject {
  id: number;
  name: string;
  archivedAt?: string | null;
}

export interface AutoAnalysisProps {
  autoAnalysisAfterMeasurement?: boolean;
  autoAnalysisDisabled?: boolean;
  autoAnalysisDisabledReason?: string | null;
  autoAnalysisProjectId?: number | null;
  autoAnalysisProjects?: readonly AutoAnalysisProject[];
  // Called with the new switch value; without it the controls are not shown (nothing would act on them).
  onAutoAnalysisAfterMeasurementChange?: (on: boolean) => void;
  onAutoAnalysisProjectChange?: (projectId: number | null) => void;
}

// Whether a finished batch is queued for analysis, and into which project.
export function AutoAnalysisControls(props: AutoAnalysisProps & { running: boolean }) {
  if (!props.onAutoAnalysisAfterMeasurementChange) return null;
  const disabled = Boolean(props.autoAnalysisDisabled);
  const on = Boolean(props.autoAnalysisAfterMeasurement) && !disabled;
  const projects = (props.autoAnalysisProjects ?? [])
    .filter((p) => !p.archivedAt)
    .slice()
    .sort((a, b) => a.name.localeCompare(b.name));
  return (
    <div className="auto-analysis">
      <Switch
        label={texts.autoAnalysis}
        checked={on}
        disabled={props.running || disabled}
        onChecked={(checked) => props.onAutoAnalysisAfterMeasurementChange?.(checked)}
      />
      <Field label={texts.autoProject}>
        {(control) => (
          <Select
            {...control}
            value={props.autoAnalysisProjectId ?? ''}
            disabled={props.running || disabled || !on}
            onChange={(e) => props.onAutoAnalysisProjectChange?.(e.target.value === '' ? null : Number(e.target.value))}
          >
            <option value="">{texts.unsorted}</option>
            {projects.map((p) => (
              <option key={p.id} value={p.id}>
                {p.name}
              </option>
            ))}
          </Select>
        )}
      </Field>
      {props.autoAnalysisDisabledReason && <span className="muted">{props.autoAnalysisDisabledReason}</span>}
    </div>
  );
}
