import { beforeEach, describe, expect, it, vi } from 'vitest';
import {
  DOC_REFUSAL,
  checkDocxBytes,
  docxStatusMessage,
  fetchDocxBytes,
  fetchPaperRecord,
  fileExtension,
} from '@/services/documentFiles';
import {
  docxAdvice,
  fileViewFromStaticUrl,
  mapDocxError,
  pdfUrls,
  pickSource,
  relativeFilePath,
  type ViewerProps,
} from '@/views/DocumentViewer/documentSource';
import { API, FILES, noProps } from '@/tests/support/viewerFixtures';

function props(fields: Partial<ViewerProps>): ViewerProps {
  return { ...noProps, ...fields };
}

function reply(status: number, body: unknown, statusText = ''): Response {
  const text = typeof body === 'string' ? body : JSON.stringify(body);
  return new Response(status === 204 ? null : text, { status, statusText });
}

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
});

describe('file names and URLs', () => {
  it.each([
    ['a.PDF', 'pdf'],
    ['试卷.v2.DocX', 'docx'],
    ['README', 'readme'],
    ['trailing.', ''],
  ])('the extension of %s is "%s"', (name, extension) => {
    expect(fileExtension(name)).toBe(extension);
  });

  it('joins the folder and name into one relative path', () => {
    expect(relativeFilePath('//初中/数学//', '//a b.pdf')).toBe('初中/数学/a b.pdf');
  });

  it.each([
    [
      `${FILES}/%E5%88%9D%E4%B8%AD/%E6%95%B0%E5%AD%A6/a%20b.pdf`,
      `${API}/file/view?filePath=%E5%88%9D%E4%B8%AD%2F%E6%95%B0%E5%AD%A6%2Fa%20b.pdf`,
    ],
    ['https://cdn.example.com/files/a.pdf', ''],
    ['not a url /static/a.pdf', ''],
    [`${FILES}/bad%E0%A4%A.pdf`, ''],
  ])('the file view URL of %s is %j', (url, expected) => {
    expect(fileViewFromStaticUrl(url)).toBe(expected);
  });
});

describe('picking the source, first match wins', () => {
  it.each([
    {
      why: 'a complete URL with its name beats everything else',
      props: props({ initialUrl: 'https://x/a.pdf', initialName: 'a.PDF', initialFilePath: 'f' }),
      query: { id: '7' },
      pick: { kind: 'url', documentUrl: 'https://x/a.pdf', fileName: 'a.PDF' },
    },
    {
      why: 'a URL without its name falls through to folder and file',
      props: props({
        initialUrl: 'https://x/a.pdf',
        initialFilePath: 'f',
        initialFileName: 'b.pdf',
      }),
      query: {},
      pick: { kind: 'url', documentUrl: `${FILES}/f/b.pdf`, fileName: 'b.pdf' },
    },
    {
      why: 'the query URL and name',
      props: noProps,
      query: { url: 'https://x/q.docx', name: 'q.docx', id: '3' },
      pick: { kind: 'url', documentUrl: 'https://x/q.docx', fileName: 'q.docx' },
    },
    {
      why: 'the query folder and file',
      props: noProps,
      query: { file_path: '数学', file_name: 'q.pdf', id: '3' },
      pick: { kind: 'url', documentUrl: `${FILES}/%E6%95%B0%E5%AD%A6/q.pdf`, fileName: 'q.pdf' },
    },
    {
      why: 'the paper id, when nothing else is given',
      props: noProps,
      query: { id: '3', embedded: 'true' },
      pick: { kind: 'paper', paperId: '3' },
    },
  ])('$why', ({ props, query, pick }) => {
    expect(pickSource(props, query)).toEqual(pick);
  });

  it('fails with the missing-parameters text when nothing names a document', () => {
    expect(() => pickSource(noProps, { url: 'https://x/a.pdf' })).toThrow(
      '缺少文件访问参数。请通过试卷列表重新打开文档。',
    );
  });
});

describe('the PDF URLs', () => {
  it('takes folder and file from the paper record, with its file view URL', () => {
    expect(pdfUrls(noProps, {}, { file_path: '/初一/', file_name: 'a.pdf' })).toEqual({
      staticUrl: `${FILES}/%E5%88%9D%E4%B8%80/a.pdf`,
      fileViewUrl: `${API}/file/view?filePath=%E5%88%9D%E4%B8%80%2Fa.pdf`,
    });
  });

  it('derives the file view URL from a static URL handed over whole', () => {
    const url = `${FILES}/x/a.pdf`;
    expect(pdfUrls(props({ initialUrl: url, initialName: 'a.pdf' }), {}, null)).toEqual({
      staticUrl: url,
      fileViewUrl: `${API}/file/view?filePath=x%2Fa.pdf`,
    });
  });
});

describe('the paper record', () => {
  it.each([
    [reply(404, ''), '试卷不存在或已被删除'],
    [reply(403, ''), '没有权限访问此试卷'],
    [reply(502, ''), '获取试卷信息失败: HTTP 502'],
    [reply(200, { code: 1, msg: '试卷已下架', data: null }), '试卷已下架'],
    [reply(200, { code: 1, msg: '', data: null }), '获取试卷信息失败'],
    [reply(200, { code: 0, msg: '', data: null }), '试卷数据为空'],
    [reply(200, { code: 0, data: { file_path: 'f' } }), '试卷文件名缺失'],
    [reply(200, { code: 0, data: { file_name: 'a.pdf' } }), '试卷文件路径缺失'],
    [reply(200, { code: 0, data: { file_name: 'a.', file_path: 'f' } }), '无法识别文件类型'],
    [
      reply(200, { code: 0, data: { file_name: 'a.txt', file_path: 'f' } }),
      '不支持的文件格式: TXT。仅支持 PDF、DOCX、DOC 格式',
    ],
  ])('%# fails with "%s"', async (response, text) => {
    await expect(fetchPaperRecord('7', async () => response)).rejects.toThrow(text);
  });

  it('asks for the id as one path segment and returns the record', async () => {
    const fetchImpl = vi.fn(async () =>
      reply(200, { code: 0, data: { id: 7, file_name: 'a.DOC', file_path: 'f' } }),
    );
    await expect(fetchPaperRecord('7', fetchImpl)).resolves.toMatchObject({ id: 7 });
    await fetchPaperRecord('../7', fetchImpl);
    expect(fetchImpl.mock.calls.map((call: unknown[]) => call[0])).toEqual([
      `${API}/paper/7`,
      `${API}/paper/..%2F7`,
    ]);
  });
});

describe('DOCX texts', () => {
  const url = `${FILES}/f/a.docx`;

  it.each([
    [404, 'Not Found', 'gone', `文件不存在或已被删除\n请求的URL: ${url}\n服务器响应: gone`],
    [403, 'Forbidden', '', `没有权限访问此文件\n请求的URL: ${url}`],
    [
      500,
      'Oops',
      'x'.repeat(300),
      `服务器内部错误，请稍后重试\n请求的URL: ${url}\n服务器响应: ${'x'.repeat(200)}`,
    ],
    [418, 'Teapot', '', `文件获取失败: HTTP 418 Teapot\n请求的URL: ${url}`],
  ])('status %i', async (status, statusText, body, text) => {
    expect(await docxStatusMessage(reply(status, body, statusText), url)).toBe(text);
  });

  it.each([
    [0, '文件为空或损坏，请检查文件是否正确上传'],
    [50, '文件太小(50 bytes)，可能不是有效的DOCX文件'],
    [50 * 1024 * 1024 + 1, '文件太大(50.00MB)，超过50MB限制'],
  ])('a body of %i bytes is refused', (size, text) => {
    expect(() => checkDocxBytes(new Uint8Array(size))).toThrow(text);
  });

  it('renders a body without the ZIP signature all the same, with a warning', () => {
    expect(() => checkDocxBytes(new Uint8Array(200))).not.toThrow();
    expect(console.warn).toHaveBeenCalled();
  });

  it('asks with the Accept and Cache-Control headers', async () => {
    const fetchImpl = vi.fn(async () => reply(200, 'PK\u0003\u0004' + 'x'.repeat(200)));
    const bytes = await fetchDocxBytes(url, fetchImpl);
    expect(bytes.byteLength).toBe(204);
    expect(fetchImpl).toHaveBeenCalledWith(url, {
      headers: {
        Accept:
          'application/vnd.openxmlformats-officedocument.wordprocessingml.document,application/octet-stream,*/*',
        'Cache-Control': 'no-cache',
      },
    });
  });

  it.each([
    ['anything', 'doc', DOC_REFUSAL],
    ['DOM容器渲染失败，请刷新页面重试', 'docx', '页面渲染异常，请刷新页面重试'],
    ['Failed to fetch', 'docx', '网络连接异常，请检查网络后重试'],
    ['网络连接失败，请检查网络连接或服务器状态', 'docx', '网络连接异常，请检查网络后重试'],
    ['文档渲染失败: bad xml', 'docx', 'DOCX文件格式可能不兼容，建议下载后使用本地Office软件打开'],
    [
      '文件太小(50 bytes)，可能不是有效的DOCX文件',
      'docx',
      '文件太小(50 bytes)，可能不是有效的DOCX文件',
    ],
  ])('maps "%s" (%s)', (message, extension, text) => {
    expect(mapDocxError(message, extension)).toBe(text);
  });

  it.each([
    {
      message: DOC_REFUSAL,
      title: 'DOC文件格式不支持在线预览',
      leads: ['DOC格式转换：'],
    },
    {
      message: '文件太小(50 bytes)，可能不是有效的DOCX文件',
      title: 'DOCX文档加载失败',
      leads: ['文件不完整：', '通用解决方案：'],
    },
    {
      message: "Can't find end of central directory : is this a zip file ?",
      title: 'DOCX文档加载失败',
      leads: ['文件格式问题：', '通用解决方案：'],
    },
    { message: '这是RTF文件', title: 'DOCX文档加载失败', leads: ['文件格式问题：'] },
    {
      message: '文件格式错误',
      title: 'DOCX文档加载失败',
      leads: ['文件格式问题：', '通用解决方案：'],
    },
  ])('the error pane for "$message"', ({ message, title, leads }) => {
    const advice = docxAdvice(message);
    expect(advice.title).toBe(title);
    expect(advice.items.map((item) => item.lead)).toEqual(leads);
  });
});
