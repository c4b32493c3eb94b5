import { Card } from '../../ui/Card';
import type { AnalysisResult, WorkspaceRow } from '../../workspace/types';
import { parseArtifact } from './artifact';
import { resultFigures, unratedNote } from './figures';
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
        if (!artifact) return <Card key={result.runId} className="comparison-card is-empty" />;
        const row = photos.measurementOf(result);
        const preview = photos.previewOf(row);
        const figures = resultFigures(artifact);
        const grade = figures.rating.grade;
        return (
          <Card
            key={result.runId}
            className="comparison-card"
            testId="comparison-card"
            headingLevel={4}
            title={row?.title || texts.result}
            meta={<span className={`pill ${gradeStyle(grade)}`}>{texts.classPill(grade)}</span>}
          >
            {figures.unrated && (
              <p className="card-note" data-testid="comparison-alpha-w-missing">
                {texts.alphaWMissingLine} · {unratedNote(figures.unrated)}
              </p>
            )}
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
          </Card>
        );
      })}
    </div>
  );
}
