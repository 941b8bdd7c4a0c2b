// One thin wrapper per host command the page uses. Each sends exactly the
// argument object of the command table; a rejection (a plain string) passes
// through unchanged.

import { invoke } from "./invoke";

export const isAuthenticated = (): Promise<boolean> => invoke("is_authenticated");
export const getAccessToken = (): Promise<string> => invoke("get_access_token");
export const startAuthFlow = async (codeVerifier: string, codeChallenge: string): Promise<void> => {
  await invoke("start_auth_flow", { codeVerifier, codeChallenge });
};
export const logout = async (): Promise<void> => {
  await invoke("logout");
};
export const startImapIdle = async (email: string): Promise<void> => {
  await invoke("start_imap_idle", { email });
};
export const stopImapIdle = async (): Promise<void> => {
  await invoke("stop_imap_idle");
};
/** Hands the URL to the desktop's default handler; `with` is sent only when an application is named. */
export const openUrl = async (url: string, application?: string): Promise<void> => {
  await invoke("open_url", application === undefined ? { url } : { url, with: application });
};
