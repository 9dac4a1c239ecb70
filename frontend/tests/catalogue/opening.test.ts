import { afterEach, describe, expect, it, vi } from 'vitest';
import type { ApiResult } from '@/core/api';
import { dropEarly, startEarly, takeEarly } from '@/core/headStart';
import type { PaperListData } from '@/services/paper';
import { CatalogueController } from '@/views/ExamManagement/catalogue';
import {
  folderTree,
  paperList,
  settledWithin,
  startOpening,
  userQRCodes,
  type OpeningDeps,
} from '@/views/ExamManagement/openingRequests';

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

describe("the catalogue's opening requests, started by its route", () => {
  function service() {
    const calls: string[] = [];
    let failCodes = false;
    const deps: OpeningDeps = {
      getFolderTree: async () => (calls.push('tree'), ok([])),
      getUserQRCodes: async () => {
        calls.push('qr');
        if (failCodes) throw new Error('down');
        return { qrcode_browse: 'b', qrcode_download: 'd' };
      },
      getPaperList: async (params) => {
        calls.push(`list ${JSON.stringify(params)}`);
        return ok({ records: [], total: 0 } as unknown as PaperListData);
      },
    };
    return { calls, deps, failing: () => (failCodes = true) };
  }
  afterEach(() => dropEarly());

  it('ask tree, codes and the first page in turn, and hand each to the page once', async () => {
    const { calls, deps } = service();
    await startOpening({}, deps);
    expect(calls).toEqual(['tree', 'qr', 'list {"page":1,"page_size":100}']);
    await folderTree(deps);
    await userQRCodes(deps);
    // Another page, or a search, is not the first page.
    await paperList({ page: 2, page_size: 100 }, deps);
    await paperList({ page: 1, page_size: 100, keyword: '期中' }, deps);
    await paperList({ page: 1, page_size: 100 }, deps);
    expect(calls).toHaveLength(5);
    // Taken: the next asks go to the service.
    await folderTree(deps);
    await userQRCodes(deps);
    await paperList({ page: 1, page_size: 100 }, deps);
    expect(calls).toHaveLength(8);
  });

  it('list only what the page opens on, and list after failed codes', async () => {
    for (const query of [{ folderName: '数学' }, { quickAccess: '1', category: '英语' }]) {
      const { calls, deps } = service();
      await startOpening(query, deps);
      expect(calls).toEqual(['tree']);
      dropEarly();
    }
    const { calls, deps, failing } = service();
    failing();
    await startOpening({ quickAccess: '1' }, deps);
    expect(calls).toEqual(['tree', 'qr', 'list {"page":1,"page_size":100}']);
    await expect(userQRCodes(deps)).rejects.toThrow('down');
  });

  it('a view waits for them at most its limit', async () => {
    vi.useFakeTimers();
    try {
      let done = false;
      void settledWithin(new Promise(() => undefined), 400).then(() => (done = true));
      await vi.advanceTimersByTimeAsync(399);
      expect(done).toBe(false);
      await vi.advanceTimersByTimeAsync(1);
      expect(done).toBe(true);
    } finally {
      vi.useRealTimers();
    }
    await expect(settledWithin(Promise.reject(new Error('x')), 400)).resolves.toBeUndefined();
  });
});
