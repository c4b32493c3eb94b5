import { useState } from 'react';
import { Button } from '../../ui/Button';
import { Card, EmptyState } from '../../ui/Card';
import { Field } from '../../ui/Field';
import { mayManage, roleOf } from '../../ui/projectTree/tree';
import type { CloudProject, ProjectMember } from '../../workspace/types';
import { texts } from './texts';
import { Select } from '../../ui/Select';

interface Props {
  projects: CloudProject[];
  projectId: number | null;
  members: ProjectMember[];
  loading: boolean;
  pending: boolean;
  onProjectChange: (id: number | null) => void;
  onAdd: (username: string, role: string) => void;
  onChange: (member: ProjectMember, role: string) => void;
  onRemove: (member: ProjectMember) => void;
}

const roles = ['VIEWER', 'CONTRIBUTOR', 'MANAGER'];

// Members and roles of one project; a user who may not manage it only reads them.
export function SharingCard(props: Props) {
  const [username, setUsername] = useState('');
  const [role, setRole] = useState('VIEWER');
  const project = props.projects.find((p) => p.id === props.projectId) ?? null;
  const manage = project ? mayManage(project) : false;
  const roleSelect = (value: string, onChange: (role: string) => void, label: string) => (
    <Select aria-label={label} value={value} disabled={props.pending} onChange={(e) => onChange(e.target.value)}>
      {roles.map((r) => (
        <option key={r} value={r}>
          {texts.roles[r]}
        </option>
      ))}
    </Select>
  );

  return (
    <Card className="sharing-card" aria-label={texts.sharing} title={texts.sharing}>
      <p>{texts.sharingHint}</p>
      <Field label={texts.project}>
        {(control) => (
          <Select
            {...control}
            value={project ? String(project.id) : ''}
            disabled={props.projects.length === 0 || props.pending}
            onChange={(e) => props.onProjectChange(Number(e.target.value))}
          >
            {props.projects.length === 0 && <option value="">{texts.noProjects}</option>}
            {props.projects.map((p) => (
              <option key={p.id} value={String(p.id)}>
                {p.name}
              </option>
            ))}
          </Select>
        )}
      </Field>
      {!project ? (
        <EmptyState title={texts.noSharedProject} />
      ) : (
        <>
          <p>
            {texts.owner}: <strong>{project.ownerUsername || texts.currentUser}</strong> · {roleOf(project).toLowerCase()}
          </p>
          {props.loading ? (
            <p className="hint">{texts.loadingMembers}</p>
          ) : props.members.length === 0 ? (
            <EmptyState title={texts.privateProject} />
          ) : (
            <ul className="member-list">
              {props.members.map((member) => (
                <li key={member.userId} data-member={member.username}>
                  <span>{member.username}</span> <small>{member.email || texts.noEmail}</small>{' '}
                  {manage ? (
                    <>
                      {roleSelect(member.role, (next) => props.onChange(member, next), `${member.username} role`)}
                      <Button size="small" disabled={props.pending} onClick={() => props.onRemove(member)}>
                        {texts.remove}
                      </Button>
                    </>
                  ) : (
                    <span>{member.role.toLowerCase()}</span>
                  )}
                </li>
              ))}
            </ul>
          )}
          {manage ? (
            <form
              className="member-form"
              onSubmit={(event) => {
                event.preventDefault();
                if (username.trim() === '' || props.pending) return;
                props.onAdd(username.trim(), role);
                setUsername('');
                setRole('VIEWER');
              }}
            >
              <input placeholder={texts.usernamePlaceholder} value={username} disabled={props.pending} onChange={(e) => setUsername(e.target.value)} />
              {roleSelect(role, setRole, 'New member role')}
              <Button type="submit" variant="primary" disabled={username.trim() === ''} busy={props.pending} busyLabel={texts.saving}>
                {texts.addUpdate}
              </Button>
            </form>
          ) : (
            <p className="hint">{texts.yourRole(roleOf(project))}</p>
          )}
        </>
      )}
    </Card>
  );
}
