import { useEffect, useRef, useState } from 'react';
import { useSession } from '../../session/useSession';
import { Button } from '../../ui/Button';
import { Toolbar } from '../../ui/Card';
import { Checkbox } from '../../ui/Choice';
import { Field } from '../../ui/Field';
import { FoldingCard } from '../../ui/FoldingCard';
import { refillEach, touching, type Touched } from '../../ui/keptEdits';
import { Notice } from '../../ui/Notice';
import { useWorkspaceActions, useWorkspaceRecords } from '../../workspace/WorkspaceProvider';
import type { ProfileAction } from '../../workspace/useProfileActions';
import { sameContent } from './preferences';
import {
  copyName,
  customProfiles,
  defaultReadOnly,
  editCopies,
  globalDefault,
  mayManageDefaults,
  saveBody,
  type ExperimentProfile,
  type ProfileEdit,
} from './profiles';
import { texts } from './texts';

const newProfileName = 'New custom profile';

// The edit copies, rebuilt whenever the list changes by content; the fields the user changed and has not
// saved yet keep their values.
function useEditCopies(profiles: ExperimentProfile[] | undefined) {
  const [edits, setEdits] = useState<Record<number, ProfileEdit>>({});
  const taken = useRef<unknown>(undefined);
  const touched = useRef<Record<number, Touched<ProfileEdit>>>({});
  useEffect(() => {
    if (profiles === undefined || sameContent(profiles, taken.current)) return;
    taken.current = profiles;
    setEdits((held) => refillEach(editCopies(profiles), held, touched.current));
  }, [profiles]);
  const edit = (id: number, change: Partial<ProfileEdit>) => {
    touched.current = { ...touched.current, [id]: touching(touched.current[id] ?? new Set(), change) };
    setEdits((held) => (held[id] ? { ...held, [id]: { ...held[id]!, ...change } } : held));
  };
  // A save sends the copy: the answer that follows fills it again.
  const sent = (id: number) => {
    const { [id]: _sent, ...others } = touched.current;
    touched.current = others;
  };
  return { edits, edit, sent };
}

interface FieldsProps {
  edit: ProfileEdit | undefined;
  readOnly: boolean;
  onEdit: (change: Partial<ProfileEdit>) => void;
  nameEditable: boolean;
}

function ProfileFields({ edit, readOnly, onEdit, nameEditable }: FieldsProps) {
  if (!edit) return null;
  return (
    <div className="editor-fields">
      <Field label={texts.name}>
        {(control) => <input {...control} value={edit.name} readOnly={!nameEditable} onChange={(e) => onEdit({ name: e.target.value })} />}
      </Field>
      <Field label={texts.description}>
        {(control) => <input {...control} value={edit.description} readOnly={readOnly} onChange={(e) => onEdit({ description: e.target.value })} />}
      </Field>
      <Checkbox label={texts.autoRun} checked={edit.autoRunEnabled} disabled={readOnly} onChecked={(on) => onEdit({ autoRunEnabled: on })} />
      <Field label={texts.configJson}>
        {(control) => <textarea {...control} rows={16} value={edit.configJson} readOnly={readOnly} onChange={(e) => onEdit({ configJson: e.target.value })} />}
      </Field>
    </div>
  );
}

export function ProfilesCard({ isMobile }: { isMobile: boolean }) {
  const ws = useWorkspaceRecords();
  const actions = useWorkspaceActions();
  const role = useSession().user?.userRole;
  const profiles = ws.experimentProfiles as ExperimentProfile[] | undefined;
  const { edits, edit, sent } = useEditCopies(profiles);
  const def = globalDefault(profiles);
  const customs = customProfiles(profiles);
  const manager = mayManageDefaults(role);

  const button = (id: number, action: ProfileAction, label: string, pendingLabel: string, run: () => void, disabled = false) => {
    const pending = ws.profilePending(id, action);
    return (
      <Button busy={pending} busyLabel={pendingLabel} disabled={disabled} onClick={run}>
        {label}
      </Button>
    );
  };

  const readOnly = def ? defaultReadOnly(def, role) : true;
  return (
    <FoldingCard className="settings-card" open={!isMobile} testId="profiles-card" summary={<h3>{texts.profiles}</h3>}>
      <p>{texts.profilesIntro}</p>
      {ws.notices.text.experimentProfile && <Notice testId="profile-notice">{ws.notices.text.experimentProfile}</Notice>}
      {ws.experimentProfilesLoading && <p role="status">{texts.loadingProfiles}</p>}
      {def && (
        <>
          <Toolbar>{button(def.id, 'new', texts.newCustomProfile, texts.creating, () => void actions.copyProfile(def.id, 'new', newProfileName))}</Toolbar>
          <FoldingCard
            open={def.scope !== 'BUILTIN'}
            testId="default-profile"
            summary={
              <>
                <strong>{def.name}</strong> <span className="muted">{texts.defaultHeading(def.scope, def.configVersion)}</span>
              </>
            }
          >
            <ProfileFields edit={edits[def.id]} readOnly={readOnly} nameEditable={false} onEdit={(c) => edit(def.id, c)} />
            <Toolbar>
              {readOnly ? (
                button(def.id, 'copy', texts.copyToCustom, texts.copying, () => void actions.copyProfile(def.id, 'copy'))
              ) : (
                <>
                  {button(def.id, 'save', texts.saveProfile, texts.saving, () => {
                    const e = edits[def.id];
                    sent(def.id);
                    if (e) void actions.saveProfile(def.id, saveBody(e));
                  })}
                  {button(def.id, 'duplicate', texts.duplicateAsCustom, texts.creating, () =>
                    void actions.copyProfile(def.id, 'duplicate', newProfileName),
                  )}
                  <Button disabled>{texts.archive}</Button>
                </>
              )}
            </Toolbar>
          </FoldingCard>
        </>
      )}
      <div>
        <h4>{texts.customProfiles}</h4>
        <p className="muted">{texts.customIntro}</p>
      </div>
      {customs.length === 0 && profiles !== undefined && <p>{texts.noCustom}</p>}
      {customs.map((p) => (
        <FoldingCard
          key={p.id}
          testId="custom-profile"
          summary={
            <>
              <strong>{p.name}</strong> <span className="muted">{texts.customHeading(p.scope, p.configVersion)}</span>
            </>
          }
        >
          <ProfileFields edit={edits[p.id]} readOnly={false} nameEditable onEdit={(c) => edit(p.id, c)} />
          <Toolbar>
            {button(p.id, 'save', texts.saveProfile, texts.saving, () => {
              const e = edits[p.id];
              sent(p.id);
              if (e) void actions.saveProfile(p.id, saveBody(e));
            })}
            {button(p.id, 'copy', texts.copyProfile, texts.copying, () => void actions.copyProfile(p.id, 'copy', copyName(edits[p.id], p)))}
            {manager && button(p.id, 'makeDefault', texts.setGlobalDefault, texts.setting, () => void actions.makeDefaultProfile(p.id))}
            {button(p.id, 'archive', texts.archive, texts.archiving, () => void actions.archiveProfile(p.id))}
          </Toolbar>
        </FoldingCard>
      ))}
    </FoldingCard>
  );
}
