export {
  startProviderStandIn,
  PROVIDER_IDS,
  PROVIDER_PATHS,
  PROVIDER_HOSTS,
  type ProviderId,
  type ProviderStandIn,
  type SeenRequest,
  type StandInOptions,
  type FixtureChoice,
  type FixtureNames,
} from './server';
export { fetchThroughStandIn, standInAddress } from './routing';
export * from './fixtures';
export type { FormPart } from './multipart';
