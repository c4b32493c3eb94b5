import type { AnalysisResult, WorkspaceRow } from '../../workspace/types';
import { parseArtifact } from './artifact';
import { resultFigures } from './figures';
import { PhotoTarget } from './PhotoTarget';
import { gradeStyle } from './rating';
import { texts } from './texts';

export interface CardPhotoAccess {
  measurementOf: (result: AnalysisResult) => WorkspaceRow | undefined;
  previewOf: (row: WorkspaceRow | undefined) => string | null;
  canUpload: boolean;
  uploading: boolean;
  upload: (file: File, measurementId: number) => void;
}

// The first four compared results; one whose artifact does not parse leaves its place empty.
export function ComparisonCards({ results, photos }: { results: AnalysisResult[]; photos: CardPhotoAccess }) {
  return (
    <div className="comparison-cards">
      {results.slice(0, 4).map((result) => {
        const artifact = parseArtifact(result.artifactJson);
        if (!artifact) return <div key={result.runId} className="comparison-card is-empty" />;
        const row = photos.measurementOf(result);
        const preview = photos.previewOf(row);
        const title = row?.title || texts.result;
        return (
          <div key={result.runId} className="comparison-card" data-testid="comparison-card">
            {preview ? (
              <img src={preview} alt={row?.title ? texts.photoOf(row.title) : texts.resultPhoto} />
            ) : (
              <PhotoTarget
                uploading={photos.uploading}
                disabled={!row || !photos.canUpload}
                uploadingText={texts.uploading}
                onFile={(file) => row && photos.upload(file, row.id)}
              />
            )}
            <strong>{title}</strong>
            <span className={`pill ${gradeStyle(resultFigures(artifact).rating.grade)}`}>{texts.classPill(resultFigures(artifact).rating.grade)}</span>
          </div>
        );
      })}
    </div>
  );
}
