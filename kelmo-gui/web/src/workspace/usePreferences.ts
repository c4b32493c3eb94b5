// The user's analysis preferences: read from sign-in on, saved as a whole replacement; the saved answer
// becomes the cached record.

import { useQuery, useQueryClient } from '@tanstack/react-query';
import { queryOptions, workspaceKeys, type Cloud, type WorkspaceView } from './queries';

export function usePreferences(cloud: Cloud, view: WorkspaceView) {
  const client = useQueryClient();
  const preferences = useQuery(queryOptions.preferences(cloud, view));
  return {
    records: { preferences: preferences.data },
    actions: {
      savePreferences: async (record: unknown) => {
        const answer = await cloud.jobs.savePreferences(record);
        client.setQueryData(workspaceKeys.preferences(view.token), answer);
        return answer;
      },
    },
  };
}
