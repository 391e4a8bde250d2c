// The collection cache of the page: one keeper of the key lease, one engine per collection.
import { CollectionEngine } from './engine';
import { pullRequestsDefinition, tasksDefinition } from './definitions';
import { CacheKeeper, type CacheScope } from './lease';
import { RecordStore } from './records';

export * from './definitions';
export * from './engine';
export * from './lease';
export * from './records';

let keeper: CacheKeeper | null = null;
let taskProviders: string[] = [];

export function cacheKeeper(): CacheKeeper {
  keeper ??= new CacheKeeper(new RecordStore());
  return keeper;
}

export function setTaskProviders(providers: string[]): void {
  taskProviders = [...providers];
}

let engines: { tasks: CollectionEngine<import('./definitions').TaskRow, { id: string; provider: string; resource_id: string }>; pullRequests: CollectionEngine<import('./definitions').PullRequestRow, { id: string; repository: string }> } | null = null;

export function collections() {
  engines ??= {
    tasks: new CollectionEngine(tasksDefinition(() => taskProviders), cacheKeeper()),
    pullRequests: new CollectionEngine(pullRequestsDefinition(), cacheKeeper()),
  };
  return engines;
}

export const useCacheScope = (scope: CacheScope, force = false) => cacheKeeper().useCacheScope(scope, force);
export const forgetCache = (deleting = false) => cacheKeeper().forgetCache(deleting);
export const forgetOrganizationCache = (organizationId: string) => cacheKeeper().forgetOrganizationCache(organizationId);
export const signOutCache = () => cacheKeeper().signOutCache();
