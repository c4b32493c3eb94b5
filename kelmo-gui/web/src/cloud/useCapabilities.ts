import { useQuery } from '@tanstack/react-query';
import { auth, type Capabilities } from './auth';

// The service's feature switches, read while signed in and again every five minutes; the whole read (with
// its loading and error state) for the screens that show them.
export function useCapabilitiesQuery(token: string | null) {
  return useQuery({
    queryKey: ['capabilities', token],
    queryFn: () => auth.capabilities(),
    enabled: Boolean(token),
    staleTime: 60_000,
    refetchInterval: 300_000,
    refetchOnWindowFocus: false,
    retry: false,
  });
}

export function useCapabilities(token: string | null): Capabilities | undefined {
  return useCapabilitiesQuery(token).data;
}
