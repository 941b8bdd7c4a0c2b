// The page's Gmail client, bound to one access token and made anew for every
// operation.

export type FetchLike = (input: string, init?: RequestInit) => Promise<Response>;
