export * from './call';
export * from './commands';
export * from './failures';
export * from './framework';
export * from './host';
export * from './remote';
export * from './telemetry';
export * from './window-kind';
