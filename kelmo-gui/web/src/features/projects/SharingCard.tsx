import { useState } from 'react';
import { mayManage, roleOf } from '../../ui/projectTree/tree';
import type { CloudProject, ProjectMember } from '../../workspace/types';
import { texts } from './texts';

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
    <select aria-label={label} value={value} disabled={props.pending} onChange={(e) => onChange(e.target.value)}>
      {roles.map((r) => (
        <option key={r} value={r}>
          {texts.roles[r]}
        </option>
      ))}
    </select>
  );

  return (
    <section className="card sharing-card" aria-label={texts.sharing}>
      <h3>{texts.sharing}</h3>
      <p>{texts.sharingHint}</p>
      <label>
        {texts.project}
        <select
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
        </select>
      </label>
      {!project ? (
        <p className="hint">{texts.noSharedProject}</p>
      ) : (
        <>
          <p>
            {texts.owner}: <strong>{project.ownerUsername || texts.currentUser}</strong> · {roleOf(project).toLowerCase()}
          </p>
          {props.loading ? (
            <p className="hint">{texts.loadingMembers}</p>
          ) : props.members.length === 0 ? (
            <p className="hint">{texts.privateProject}</p>
          ) : (
            <ul className="member-list">
              {props.members.map((member) => (
                <li key={member.userId} data-member={member.username}>
                  <span>{member.username}</span> <small>{member.email || texts.noEmail}</small>{' '}
                  {manage ? (
                    <>
                      {roleSelect(member.role, (next) => props.onChange(member, next), `${member.username} role`)}
                      <button type="button" disabled={props.pending} onClick={() => props.onRemove(member)}>
                        {texts.remove}
                      </button>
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
              <button type="submit" disabled={username.trim() === '' || props.pending}>
                {props.pending ? texts.saving : texts.addUpdate}
              </button>
            </form>
          ) : (
            <p className="hint">{texts.yourRole(roleOf(project))}</p>
          )}
        </>
      )}
    </section>
  );
}
