// The native side of cloud calls inside the desktop shell: the service address this run names, one REST
// call through the proxy, one multipart upload. Any HTTP status is an answer; only a refused request fails.

import { invoke } from './bridge';
import type { ApiProxyRequest, ApiProxyResponse, ApiUploadFileRequest } from './records.generated';

export function proxyRequest(request: ApiProxyRequest): Promise<ApiProxyResponse> {
  return invoke<ApiProxyResponse>('api_proxy_request', { request });
}

export function uploadThroughShell(request: ApiUploadFileRequest): Promise<ApiProxyResponse> {
  return invoke<ApiProxyResponse>('api_upload_file', { request });
}

// The address KELMO_SERVICE_URL gave the desktop, or null when it gave none.
export function runServiceAddress(): Promise<string | null> {
  return invoke<string | null>('service_address');
}
