import { useEffect, useRef, useState, type FormEvent } from 'react';
import type { UserAccess } from '../../cloud/admin';
import { Button } from '../../ui/Button';
import { Card, Toolbar } from '../../ui/Card';
import { Field } from '../../ui/Field';
import { formatDate } from '../../ui/format';
import { refillEach, touching, type Touched } from '../../ui/keptEdits';
import { Notice } from '../../ui/Notice';
import { SubmitButton } from '../../ui/SubmitButton';
import type { AdminUser, NewUser } from '../../workspace/useAdminActions';
import { useWorkspaceActions, useWorkspaceRecords } from '../../workspace/WorkspaceProvider';
import { deleteDisabled, newUserRefusal } from './rules';
import { memberships, roles, texts } from './texts';
import { Select } from '../../ui/Select';

const emptyForm: NewUser = { username: '', password: '', email: '', userMembership: 'BASIC', userRole: 'USER' };

const accessOf = (user: AdminUser): UserAccess => ({
  email: user.email ?? '',
  userMembership: user.userMembership ?? 'BASIC',
  userRole: user.userRole ?? 'USER',
});

// Pending access edits, rebuilt whenever a new user list arrives; the fields the user changed and has not
// saved yet keep their values.
function useAccessEdits(users: AdminUser[]) {
  const [edits, setEdits] = useState<Record<number, UserAccess>>({});
  const seen = useRef<AdminUser[] | null>(null);
  const touched = useRef<Record<number, Touched<UserAccess>>>({});
  useEffect(() => {
    if (seen.current === users) return;
    seen.current = users;
    setEdits((held) => refillEach(Object.fromEntries(users.map((u) => [u.id, accessOf(u)])), held, touched.current));
  }, [users]);
  const edit = (id: number, change: Partial<UserAccess>) => {
    touched.current = { ...touched.current, [id]: touching(touched.current[id] ?? new Set(), change) };
    setEdits((held) => ({ ...held, [id]: { ...(held[id] ?? { email: '', userMembership: 'BASIC', userRole: 'USER' }), ...change } }));
  };
  // A save sends the edit: the list that follows fills it again.
  const sent = (id: number) => {
    const { [id]: _sent, ...others } = touched.current;
    touched.current = others;
  };
  return { edits, edit, sent };
}

// A select of fixed options; `label` names it where no field label stands around it (a user's row).
function Choice({ value, options, label, onChange, id }: { value: string; options: readonly string[]; label?: string; onChange: (v: string) => void; id?: string }) {
  return (
    <Select id={id} aria-label={label} value={value} onChange={(e) => onChange(e.target.value)}>
      {options.map((o) => (
        <option key={o} value={o}>
          {o}
        </option>
      ))}
    </Select>
  );
}

export function UsersTab({ selfUsername }: { selfUsername: string }) {
  const ws = useWorkspaceRecords();
  const actions = useWorkspaceActions();
  const [form, setForm] = useState<NewUser>(emptyForm);
  const [message, setMessage] = useState('');
  const { edits, edit, sent } = useAccessEdits(ws.adminUsers);
  const set = (change: Partial<NewUser>) => setForm((held) => ({ ...held, ...change }));

  const create = async (event: FormEvent) => {
    event.preventDefault();
    if (ws.adminPending) return;
    const refused = newUserRefusal(form);
    setMessage(refused ?? '');
    if (refused) return;
    if (await actions.createAdminUser(form)) setForm(emptyForm);
  };
  const remove = (user: AdminUser) => {
    if (!window.confirm(texts.confirmDelete(user.username))) return;
    void actions.deleteAdminUser(user.id);
  };

  return (
    <Card title={texts.users} testId="admin-users">
      <p>{texts.usersIntro}</p>
      <form className="admin-fields" onSubmit={(e) => void create(e)}>
        <Field label={texts.username}>{(control) => <input {...control} value={form.username} onChange={(e) => set({ username: e.target.value })} />}</Field>
        <Field label={texts.password}>
          {(control) => <input {...control} type="password" value={form.password} onChange={(e) => set({ password: e.target.value })} />}
        </Field>
        <Field label={texts.emailOptional}>
          {(control) => <input {...control} placeholder={texts.emailPlaceholder} value={form.email} onChange={(e) => set({ email: e.target.value })} />}
        </Field>
        <Field label={texts.membership}>
          {(control) => <Choice id={control.id} value={form.userMembership} options={memberships} onChange={(v) => set({ userMembership: v })} />}
        </Field>
        <Field label={texts.role}>{(control) => <Choice id={control.id} value={form.userRole} options={roles} onChange={(v) => set({ userRole: v })} />}</Field>
        <Toolbar className="is-wide">
          <SubmitButton pending={ws.adminPending} label={texts.createUser} pendingLabel={texts.creating} />
        </Toolbar>
      </form>
      {message ? (
        <Notice danger testId="admin-form-message">
          {message}
        </Notice>
      ) : (
        ws.notices.text.admin && <Notice testId="admin-notice">{ws.notices.text.admin}</Notice>
      )}
      {ws.notices.text.userDeletion && (
        <Notice danger testId="delete-notice">
          {ws.notices.text.userDeletion}
        </Notice>
      )}
      <p className="muted">{texts.usersHint}</p>
      <ul className="member-list">
        {ws.adminUsers.map((user) => {
          const access = edits[user.id] ?? accessOf(user);
          return (
            <li key={user.id} className="card" data-testid="admin-user">
              <strong>{user.username}</strong>
              <span className="muted">{texts.roleAndMembership(user.userRole ?? '', user.userMembership ?? '')}</span>
              <input aria-label={texts.emailFor(user.username)} value={access.email} onChange={(e) => edit(user.id, { email: e.target.value })} />
              <Choice label={texts.membership} value={access.userMembership} options={memberships} onChange={(v) => edit(user.id, { userMembership: v })} />
              <Choice label={texts.role} value={access.userRole} options={roles} onChange={(v) => edit(user.id, { userRole: v })} />
              <span className="muted">{formatDate(user.createdAt)}</span>
              <Toolbar>
                <Button
                  busy={ws.updatingUserId === user.id}
                  busyLabel={texts.saving}
                  onClick={() => {
                    sent(user.id);
                    void actions.updateAdminUserAccess(user, access);
                  }}
                >
                  {texts.saveAccess}
                </Button>
                <Button
                  variant="danger"
                  busy={ws.deletingUserId === user.id}
                  busyLabel={texts.deleting}
                  disabled={deleteDisabled(user, selfUsername, ws.deletingUserId)}
                  onClick={() => remove(user)}
                >
                  {texts.deleteUser}
                </Button>
              </Toolbar>
            </li>
          );
        })}
      </ul>
    </Card>
  );
}
