import { useState } from 'react';
import { errorText } from '../../cloud/errors';
import { formatDate } from '../../ui/format';
import { Notice } from '../../ui/Notice';
import type { AdminDevice } from '../../workspace/useAdminActions';
import { useWorkspace } from '../../workspace/WorkspaceProvider';
import { buildCalibrationUpload, emptyUploadForm, type UploadForm } from './rules';
import { texts } from './texts';

function DeviceList({ onSelect }: { onSelect: (device: AdminDevice) => void }) {
  const ws = useWorkspace();
  return (
    <section className="card" data-testid="admin-devices">
      <h3>{texts.devices}</h3>
      <p>{texts.devicesIntro}</p>
      <label>
        {texts.search}
        <input placeholder={texts.searchPlaceholder} value={ws.deviceSearch} onChange={(e) => ws.setDeviceSearch(e.target.value)} />
      </label>
      {ws.devicesError && <Notice danger>{errorText(ws.devicesError)}</Notice>}
      {ws.devicesLoading ? (
        <p role="status">{texts.loadingDevices}</p>
      ) : ws.devices.length === 0 ? (
        <p>{texts.noDevices}</p>
      ) : (
        <ul className="member-list">
          {ws.devices.map((d) => (
            <li key={d.serialNumber}>
              <button
                type="button"
                className={d.serialNumber === ws.selectedDeviceSerial ? 'is-active' : undefined}
                aria-pressed={d.serialNumber === ws.selectedDeviceSerial}
                onClick={() => onSelect(d)}
                data-testid="admin-device"
              >
                <strong>{d.displayName || d.serialNumber}</strong> <span>{d.serialNumber}</span>{' '}
                <span>{d.modelName || texts.unknownModel}</span> <span>{d.ownerUsername || texts.shared}</span>
                {d.activeCalibrationVersion && <span className="chip">{d.activeCalibrationVersion}</span>}
              </button>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}

function UploadCard({ form, setForm }: { form: UploadForm; setForm: (change: Partial<UploadForm>) => void }) {
  const ws = useWorkspace();
  const [file, setFile] = useState<File | null>(null);
  const [message, setMessage] = useState('');
  const selected = ws.devices.find((d) => d.serialNumber === ws.selectedDeviceSerial);
  const field = (name: keyof UploadForm, label: string, placeholder: string, type = 'text') => (
    <label>
      {label}
      <input
        type={type}
        placeholder={placeholder}
        value={form[name] as string}
        onChange={(e) => setForm({ [name]: e.target.value })}
      />
    </label>
  );
  const upload = () => {
    if (ws.uploadingCalibration) return;
    const built = buildCalibrationUpload(form, file);
    if ('error' in built) {
      setMessage(built.error);
      return;
    }
    setMessage('');
    void ws.uploadAdminCalibration(built);
  };
  return (
    <section className="card" data-testid="admin-upload">
      <h3>{texts.upload}</h3>
      <p>{texts.uploadIntro}</p>
      <div className="editor-fields">
        {field('serialNumber', texts.serialNumber, ws.selectedDeviceSerial || texts.serialPlaceholder)}
        {field('calibrationVersion', texts.calibrationVersion, texts.versionPlaceholder)}
        {field('deviceModel', texts.deviceModel, selected?.modelName || texts.modelPlaceholder)}
        {field('displayName', texts.displayName, selected?.displayName || texts.displayPlaceholder)}
        {field('ownerUsername', texts.ownerUsername, selected?.ownerUsername || texts.ownerPlaceholder)}
        <label>
          {texts.calibrationFile}
          <input type="file" accept="application/json,.json" onChange={(e) => setFile(e.target.files?.[0] ?? null)} />
        </label>
        {field('effectiveFrom', texts.effectiveFrom, '', 'datetime-local')}
        {field('expiresAt', texts.expiresAt, '', 'datetime-local')}
        <label className="checkbox">
          <input type="checkbox" checked={form.activate} onChange={(e) => setForm({ activate: e.target.checked })} />
          {texts.activateAfterUpload}
        </label>
        <label>
          {texts.metadataJson}
          <textarea rows={5} value={form.metadataJson} onChange={(e) => setForm({ metadataJson: e.target.value })} />
        </label>
      </div>
      <div className="editor-actions">
        <button type="button" className="primary" disabled={ws.uploadingCalibration} onClick={upload}>
          {ws.uploadingCalibration ? texts.uploading : texts.upload}
        </button>
        {file && <span>{file.name}</span>}
      </div>
      {message ? (
        <Notice danger testId="upload-message">
          {message}
        </Notice>
      ) : (
        ws.notices.text.calibration && <Notice testId="calibration-notice">{ws.notices.text.calibration}</Notice>
      )}
    </section>
  );
}

function VersionsCard() {
  const ws = useWorkspace();
  const serial = ws.selectedDeviceSerial;
  const device = ws.devices.find((d) => d.serialNumber === serial);
  return (
    <section className="card" data-testid="admin-versions">
      <h3>{texts.versions}</h3>
      <p>{serial ? texts.versionsFor(serial) : texts.selectToView}</p>
      {device && (
        <dl className="admin-values">
          <div>
            <dt>{texts.serial}</dt>
            <dd>{device.serialNumber}</dd>
          </div>
          <div>
            <dt>{texts.active}</dt>
            <dd>{device.activeCalibrationVersion || texts.none}</dd>
          </div>
          <div>
            <dt>{texts.checksum}</dt>
            <dd>{device.activeCalibrationChecksum || texts.none}</dd>
          </div>
          <div>
            <dt>{texts.updated}</dt>
            <dd>{formatDate(device.updatedAt)}</dd>
          </div>
        </dl>
      )}
      {!serial ? (
        <p>{texts.selectOrUpload}</p>
      ) : ws.calibrationsError ? (
        <Notice danger>{errorText(ws.calibrationsError)}</Notice>
      ) : ws.calibrationsLoading ? (
        <p role="status">{texts.loadingCalibrations}</p>
      ) : ws.calibrations.length === 0 ? (
        <p>{texts.noVersions}</p>
      ) : (
        <ul className="member-list">
          {ws.calibrations.map((c) => (
            <li key={c.calibrationId} className="card" data-testid="admin-calibration">
              <strong>{c.calibrationVersion}</strong> <code>{c.checksum || texts.noChecksum}</code>{' '}
              <span>{c.filePath || texts.noFilePath}</span> <span className="chip">{c.status}</span>{' '}
              <span className="muted">{formatDate(c.updatedAt)}</span>
              <div className="editor-actions">
                <button
                  type="button"
                  disabled={ws.activatingCalibrationId === c.calibrationId || c.status === 'AVAILABLE'}
                  onClick={() => void ws.activateCalibration(serial, c)}
                >
                  {ws.activatingCalibrationId === c.calibrationId ? texts.activating : texts.activate}
                </button>
                <button
                  type="button"
                  disabled={ws.deactivatingCalibrationId === c.calibrationId || c.status === 'INACTIVE'}
                  onClick={() => void ws.deactivateCalibration(serial, c)}
                >
                  {ws.deactivatingCalibrationId === c.calibrationId ? texts.deactivating : texts.deactivate}
                </button>
              </div>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}

export function DevicesTab() {
  const ws = useWorkspace();
  // The form lives above the cards so it keeps its values after an upload and across device picks.
  const [form, setFormState] = useState<UploadForm>(emptyUploadForm);
  const setForm = (change: Partial<UploadForm>) => setFormState((held) => ({ ...held, ...change }));
  const select = (device: AdminDevice) => {
    ws.setSelectedDeviceSerial(device.serialNumber);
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
