export { afterEvent, idleConnection, type ConnectionRecord, type ConnectionState } from './record';
export {
  agentAnswers,
  attach,
  attachesHere,
  connectionEnv,
  connectionRecord,
  followConnection,
  resetConnection,
  retryConnection,
} from './attach';
export { connectionTexts } from './texts';
