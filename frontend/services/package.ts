// The membership package catalogue: the client's only access to /packages. Reading is open
// to everyone, so no operation checks for a token; the request layer attaches one when a
// session exists. Every operation returns the request layer's result unchanged.
import { apiDelete, apiGet, apiPost, apiPut, type ApiResult } from '@/core/api';

export interface PackageInfo {
  id: number | string;
  name: string;
  description: string;
  /** Yuan, shown exactly as delivered. */
  price: number;
  /** List price in yuan; shown only when above `price`. */
  original_price?: number | null;
  /** Days; 99999 or more is permanent. */
  duration: number;
  is_recommended: boolean;
  [field: string]: unknown;
}

export interface PackageList {
  list: PackageInfo[];
  total?: number;
  [field: string]: unknown;
}

export type QueryParams = Record<string, unknown>;

/** One path segment; an identifier can never reach another endpoint. */
export function segment(value: number | string): string {
  return encodeURIComponent(String(value));
}

class PackageServiceImpl {
  getPackageList(params: QueryParams = {}): Promise<ApiResult<PackageList>> {
    return apiGet<PackageList>('/packages', params);
  }

  getPackageDetail(id: number | string): Promise<ApiResult<PackageInfo>> {
    return apiGet<PackageInfo>(`/packages/${segment(id)}`);
  }

  createPackage(data: Partial<PackageInfo>): Promise<ApiResult<PackageInfo>> {
    return apiPost<PackageInfo>('/packages/', data);
  }

  updatePackage(id: number | string, data: Partial<PackageInfo>): Promise<ApiResult<PackageInfo>> {
    return apiPut<PackageInfo>(`/packages/${segment(id)}`, data);
  }

  deletePackage(id: number | string): Promise<ApiResult<unknown>> {
    return apiDelete(`/packages/${segment(id)}`);
  }

  getRecommendedPackages(): Promise<ApiResult<PackageList>> {
    return apiGet<PackageList>('/packages/recommended');
  }

  getDefaultPackage(): Promise<ApiResult<PackageInfo>> {
    return apiGet<PackageInfo>('/packages/default');
  }

  getPackagesByCategory(category: string): Promise<ApiResult<PackageList>> {
    return apiGet<PackageList>(`/packages/category/${segment(category)}`);
  }

  searchPackages(params: QueryParams = {}): Promise<ApiResult<PackageList>> {
    return apiGet<PackageList>('/packages/search', params);
  }

  getPackageStats(): Promise<ApiResult<unknown>> {
    return apiGet('/packages/stats');
  }
}

export const PackageService = new PackageServiceImpl();
export default PackageService;
