import { snrClass, snrClasses, type SnrSummary } from './roomFigures';
import { texts } from './texts';

export function SnrBandStrip({ summary }: { summary: SnrSummary }) {
  const { bands } = summary;
  return (
    <div className="snr-strip" data-testid="snr-strip">
      <div className="snr-strip-heading">
        <strong>{texts.snr}</strong>
        <span>{texts.snrSummary(summary.median.toFixed(1), summary.worst.toFixed(1))}</span>
      </div>
      <div className="snr-strip-bands" role="img" aria-label={texts.snrStrip}>
        {bands.map((band) => (
          <span
            key={band.frequency}
            className={`snr-band ${snrClass(band.value)}`}
            title={texts.bandHint(Math.round(band.frequency), band.value.toFixed(1))}
          />
        ))}
      </div>
      <div className="snr-strip-ends">
        <span>{texts.hz(Math.round(bands[0].frequency))}</span>
        <span>{texts.hz(Math.round(bands[bands.length - 1].frequency))}</span>
      </div>
      <div className="snr-strip-legend">
        {snrClasses.map((c) => (
          <span key={c.style} className={`snr-legend ${c.style}`}>
            {c.label}
          </span>
        ))}
      </div>
    </div>
  );
}
