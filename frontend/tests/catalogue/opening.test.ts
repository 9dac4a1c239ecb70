import { describe, expect, it, vi } from 'vitest';
import type { ApiResult } from '@/core/api';
import { dropEarly, startEarly, takeEarly } from '@/core/headStart';
import type { PaperListData } from '@/services/paper';
import { CatalogueController } from '@/views/ExamManagement/catalogue';

function ok<T>(data: T): ApiResult<T> {
  return { success: true, data, message: '', code: 0 };
}

describe('the catalogue before its first answer', () => {
  it('is loading from the start until the first list page has answered', async () => {
    const calls: string[] = [];
    let answerList!: (result: ApiResult<PaperListData>) => void;
    const catalogue = new CatalogueController({
      paperApi: {
        getPaperList: () => {
          calls.push('list');
          return new Promise((resolve) => (answerList = resolve));
        },
      },
      getFolderTree: async () => (calls.push('tree'), ok([])),
      getUserQRCodes: async () => (calls.push('qr'), { qrcode_browse: 'b', qrcode_download: 'd' }),
      toasts: { success: vi.fn(), error: vi.fn(), warning: vi.fn(), info: vi.fn() },
      nextTick: async () => undefined,
      tableArea: () => null,
    });
    // The empty picture shows for an empty list that is not loading: never before an answer.
    expect(catalogue.state.pagination.loading).toBe(true);
    const opening = catalogue.open({});
    await vi.waitFor(() => expect(calls).toEqual(['tree', 'qr', 'list']));
    expect(catalogue.state.pagination.loading).toBe(true);
    answerList(ok({ records: [], total: 0 } as unknown as PaperListData));
    await opening;
    expect(catalogue.state.pagination.loading).toBe(false);
    expect(catalogue.fileList.value).toEqual([]);
  });
});

describe('requests started ahead of a view', () => {
  it('are handed over once, and dropped when no view took them', async () => {
    const request = vi.fn(async () => 'tree');
    startEarly('k', request);
    startEarly('k', request);
    expect(request).toHaveBeenCalledOnce();
    expect(await takeEarly('k')).toBe('tree');
    expect(takeEarly('k')).toBeNull();

    startEarly('k', request);
    dropEarly();
    expect(takeEarly('k')).toBeNull();
  });
});
