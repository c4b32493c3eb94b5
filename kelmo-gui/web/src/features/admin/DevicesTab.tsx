import { useState } from 'react';
import { errorText } from '../../cloud/errors';
import { Button } from '../../ui/Button';
import { Card, EmptyState, KeyValueList, Toolbar } from '../../ui/Card';
import { Checkbox } from '../../ui/Choice';
import { Field } from '../../ui/Field';
import { formatDate } from '../../ui/format';
import { Notice } from '../../ui/Notice';
import type { AdminDevice } from '../../workspace/useAdminActions';
import { useWorkspaceActions, useWorkspaceRecords } from '../../workspace/WorkspaceProvider';
import { buildCalibrationUpload, emptyUploadForm, type UploadForm } from './rules';
import { texts } from './texts';

function DeviceList({ onSelect }: { onSelect: (device: AdminDevice) => void }) {
  const ws = useWorkspaceRecords();
  const actions = useWorkspaceActions();
  return (
    <Card title={texts.devices} testId="admin-devices">
      <p>{texts.devicesIntro}</p>
      <Field label={texts.search}>
        {(control) => <input {...control} placeholder={texts.searchPlaceholder} value={ws.deviceSearch} onChange={(e) => actions.setDeviceSearch(e.target.value)} />}
      </Field>
      {ws.devicesError && <Notice danger>{errorText(ws.devicesError)}</Notice>}
      {ws.devicesLoading ? (
        <p role="status">{texts.loadingDevices}</p>
      ) : ws.devices.length === 0 ? (
        <EmptyState title={texts.noDevices} />
      ) : (
        <ul className="member-list">
          {ws.devices.map((d) => (
            <li key={d.serialNumber}>
              <Button
                variant="quiet"
                className={d.serialNumber === ws.selectedDeviceSerial ? 'is-active' : undefined}
                aria-pressed={d.serialNumber === ws.selectedDeviceSerial}
                onClick={() => onSelect(d)}
                data-testid="admin-device"
              >
                <strong>{d.displayName || d.serialNumber}</strong> <span>{d.serialNumber}</span>{' '}
                <span>{d.modelName || texts.unknownModel}</span> <span>{d.ownerUsername || texts.shared}</span>
                {d.activeCalibrationVersion && <span className="chip">{d.activeCalibrationVersion}</span>}
              </Button>
            </li>
          ))}
        </ul>
      )}
    </Card>
  );
}

function UploadCard({ form, setForm }: { form: UploadForm; setForm: (change: Partial<UploadForm>) => void }) {
  const ws = useWorkspaceRecords();
  const actions = useWorkspaceActions();
  const [file, setFile] = useState<File | null>(null);
  const [message, setMessage] = useState('');
  const selected = ws.devices.find((d) => d.serialNumber === ws.selectedDeviceSerial);
  const field = (name: keyof UploadForm, label: string, placeholder: string, type = 'text') => (
    <Field label={label}>
      {(control) => <input {...control} type={type} placeholder={placeholder} value={form[name] as string} onChange={(e) => setForm({ [name]: e.target.value })} />}
    </Field>
  );
  const upload = () => {
    if (ws.uploadingCalibration) return;
    const built = buildCalibrationUpload(form, file);
    if ('error' in built) {
      setMessage(built.error);
      return;
    }
    setMessage('');
    void actions.uploadAdminCalibration(built);
  };
  return (
    <Card title={texts.upload} testId="admin-upload">
      <p>{texts.uploadIntro}</p>
      <div className="admin-fields">
        {field('serialNumber', texts.serialNumber, ws.selectedDeviceSerial || texts.serialPlaceholder)}
        {field('calibrationVersion', texts.calibrationVersion, texts.versionPlaceholder)}
        {field('deviceModel', texts.deviceModel, selected?.modelName || texts.modelPlaceholder)}
        {field('displayName', texts.displayName, selected?.displayName || texts.displayPlaceholder)}
        {field('ownerUsername', texts.ownerUsername, selected?.ownerUsername || texts.ownerPlaceholder)}
        <Field label={texts.calibrationFile}>
          {(control) => <input {...control} type="file" accept="application/json,.json" onChange={(e) => setFile(e.target.files?.[0] ?? null)} />}
        </Field>
        {field('effectiveFrom', texts.effectiveFrom, '', 'datetime-local')}
        {field('expiresAt', texts.expiresAt, '', 'datetime-local')}
        <Checkbox className="is-wide" label={texts.activateAfterUpload} checked={form.activate} onChecked={(activate) => setForm({ activate })} />
        <Field className="is-wide" label={texts.metadataJson}>
          {(control) => <textarea {...control} rows={5} value={form.metadataJson} onChange={(e) => setForm({ metadataJson: e.target.value })} />}
        </Field>
      </div>
      <Toolbar>
        <Button variant="primary" busy={ws.uploadingCalibration} busyLabel={texts.uploading} onClick={upload}>
          {texts.upload}
        </Button>
        {file && <span>{file.name}</span>}
      </Toolbar>
      {message ? (
        <Notice danger testId="upload-message">
          {message}
        </Notice>
      ) : (
        ws.notices.text.calibration && <Notice testId="calibration-notice">{ws.notices.text.calibration}</Notice>
      )}
    </Card>
  );
}

function VersionsCard() {
  const ws = useWorkspaceRecords();
  const actions = useWorkspaceActions();
  const serial = ws.selectedDeviceSerial;
  const device = ws.devices.find((d) => d.serialNumber === serial);
  return (
    <Card title={texts.versions} testId="admin-versions">
      <p>{serial ? texts.versionsFor(serial) : texts.selectToView}</p>
      {device && (
        <KeyValueList
          items={[
            { key: 'serial', label: texts.serial, value: device.serialNumber },
            { key: 'active', label: texts.active, value: device.activeCalibrationVersion || texts.none },
            { key: 'checksum', label: texts.checksum, value: device.activeCalibrationChecksum || texts.none },
            { key: 'updated', label: texts.updated, value: formatDate(device.updatedAt) },
          ]}
        />
      )}
      {!serial ? (
        <EmptyState title={texts.selectOrUpload} />
      ) : ws.calibrationsError ? (
        <Notice danger>{errorText(ws.calibrationsError)}</Notice>
      ) : ws.calibrationsLoading ? (
        <p role="status">{texts.loadingCalibrations}</p>
      ) : ws.calibrations.length === 0 ? (
        <EmptyState title={texts.noVersions} />
      ) : (
        <ul className="member-list">
          {ws.calibrations.map((c) => (
            <li key={c.calibrationId} className="card" data-testid="admin-calibration">
              <strong>{c.calibrationVersion}</strong> <code>{c.checksum || texts.noChecksum}</code>{' '}
              <span>{c.filePath || texts.noFilePath}</span> <span className="chip">{c.status}</span>{' '}
              <span className="muted">{formatDate(c.updatedAt)}</span>
              <Toolbar>
                <Button
                  busy={ws.activatingCalibrationId === c.calibrationId}
                  busyLabel={texts.activating}
                  disabled={c.status === 'AVAILABLE'}
                  onClick={() => void actions.activateCalibration(serial, c)}
                >
                  {texts.activate}
                </Button>
                <Button
                  busy={ws.deactivatingCalibrationId === c.calibrationId}
                  busyLabel={texts.deactivating}
                  disabled={c.status === 'INACTIVE'}
                  onClick={() => void actions.deactivateCalibration(serial, c)}
                >
                  {texts.deactivate}
                </Button>
              </Toolbar>
            </li>
          ))}
        </ul>
      )}
    </Card>
  );
}

export function DevicesTab() {
  const actions = useWorkspaceActions();
  // The form lives above the cards so it keeps its values after an upload and across device picks.
  const [form, setFormState] = useState<UploadForm>(emptyUploadForm);
  const setForm = (change: Partial<UploadForm>) => setFormState((held) => ({ ...held, ...change }));
  const select = (device: AdminDevice) => {
    actions.setSelectedDeviceSerial(device.serialNumber);
    if (!form.serialNumber.trim()) setForm({ serialNumber: device.serialNumber });
  };
  return (
    <div className="admin-devices-tab">
      <DeviceList onSelect={select} />
      <UploadCard form={form} setForm={setForm} />
      <VersionsCard />
    </div>
  );
}
