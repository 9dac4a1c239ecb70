// What the viewer's tests share: the service's addresses in the test build and the viewer's
// props with nothing given.
import type { ViewerProps } from '@/views/DocumentViewer/documentSource';

export const API = 'http://127.0.0.1:8787/api';
export const FILES = 'http://127.0.0.1:8787/static';

export const noProps: ViewerProps = {
  embedded: false,
  initialUrl: '',
  initialName: '',
  initialFilePath: '',
  initialFileName: '',
  showQRCodeProp: false,
  qrCodeTypeProp: 'browse',
};
