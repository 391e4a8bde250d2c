export * from './api-error';
export * from './call';
export * from './offline';
export * from './page-events';
export * from './route';
export * from './routes';
