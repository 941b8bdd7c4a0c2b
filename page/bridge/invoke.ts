// The page side of the bridge. The host's end in the page is an isolated
// script world of the top frame, which carries calls to the host and replies
// and events back; this module talks to it through CustomEvents on the
// document whose details are JSON strings:
//   "tarnwell:call"  page -> host  {kind: "invoke", id, cmd, args}
//                                  {kind: "listen" | "unlisten", id, event, subscription}
//   "tarnwell:reply" host -> page  {id, ok, value}   (value is the error text when !ok)
//   "tarnwell:event" host -> page  {event, payload}
import type { CommandArgs, CommandName, CommandResults, EventName, HostEvent, Invoke, Listen } from "./commands";

export const CALL_EVENT = "tarnwell:call";
export const REPLY_EVENT = "tarnwell:reply";
export const HOST_EVENT = "tarnwell:event";

interface Pending {
  resolve: (value: unknown) => void;
  reject: (reason: string) => void;
}

interface Subscription {
  event: string;
  handler: (event: HostEvent<EventName>) => void;
}

export interface Bridge {
  invoke: Invoke;
  listen: Listen;
}

function parse(detail: unknown): Record<string, unknown> | null {
  if (typeof detail !== "string") return null;
  try {
    const value: unknown = JSON.parse(detail);
    return typeof value === "object" && value !== null ? (value as Record<string, unknown>) : null;
  } catch {
    return null;
  }
}

/** A bridge over the given document; the page uses the one bound to its own document. */
export function createBridge(target: EventTarget): Bridge {
  let nextCall = 1;
  let nextSubscription = 1;
  const pending = new Map<number, Pending>();
  const subscriptions = new Map<number, Subscription>();

  target.addEventListener(REPLY_EVENT, (event) => {
    const reply = parse((event as CustomEvent).detail);
    if (!reply || typeof reply.id !== "number") return; // someone else's call, e.g. the link rule
    const call = pending.get(reply.id);
    if (!call) return;
    pending.delete(reply.id);
    if (reply.ok === true) call.resolve(reply.value ?? null);
    else call.reject(typeof reply.value === "string" ? reply.value : JSON.stringify(reply.value ?? null));
  });

  target.addEventListener(HOST_EVENT, (event) => {
    const record = parse((event as CustomEvent).detail);
    if (!record || typeof record.event !== "string") return;
    // Handlers subscribed at the moment of delivery, each called once.
    for (const [id, subscription] of [...subscriptions]) {
      if (subscription.event !== record.event || !subscriptions.has(id)) continue;
      try {
        subscription.handler({ event: record.event, payload: record.payload, id } as HostEvent<EventName>);
      } catch (error) {
        console.error(`handler of ${record.event} failed`, error);
      }
    }
  });

  function send(message: Record<string, unknown>): Promise<unknown> {
    const id = nextCall++;
    return new Promise<unknown>((resolve, reject) => {
      pending.set(id, { resolve, reject });
      target.dispatchEvent(new CustomEvent(CALL_EVENT, { detail: JSON.stringify({ ...message, id }) }));
    });
  }

  const invoke = (<K extends CommandName>(name: K, args?: CommandArgs[K]) =>
    send({ kind: "invoke", cmd: name, args: args ?? {} }) as Promise<CommandResults[K]>) as Invoke;

  const listen = (async <E extends EventName>(event: E, handler: (event: HostEvent<E>) => void) => {
    const subscription = nextSubscription++;
    // In the table before the host knows, so nothing emitted after the
    // host's acknowledgement is missed.
    subscriptions.set(subscription, { event, handler: handler as Subscription["handler"] });
    try {
      await send({ kind: "listen", event, subscription });
    } catch (error) {
      subscriptions.delete(subscription);
      throw error;
    }
    return () => {
      // The page's own table first, so no further event reaches the handler.
      if (!subscriptions.delete(subscription)) return;
      send({ kind: "unlisten", event, subscription }).catch(() => undefined);
    };
  }) as Listen;

  return { invoke, listen };
}

let pageBridge: Bridge | null = null;

function bridge(): Bridge {
  pageBridge ??= createBridge(document);
  return pageBridge;
}

export const invoke: Invoke = (name, args) => bridge().invoke(name, args);
export const listen: Listen = (event, handler) => bridge().listen(event, handler);
