/**
 * Usage events, stripped of anything the user wrote or said. The project key
 * comes from the shell's analytics configuration and has no built-in value:
 * without one, no client is created and nothing leaves the machine.
 */
import { invoke } from "@/lib/core";
import { platformText } from "@/lib/platform";

export const ANALYTICS_EVENTS = {
  APP_STARTED: "app_started",
  PERMISSIONS_GRANTED: "permissions_granted",
  PERMISSIONS_DENIED: "permissions_denied",
  AI_REQUEST_STARTED: "ai_request_started",
  AI_REQUEST_COMPLETED: "ai_request_completed",
  AI_REQUEST_FAILED: "ai_request_failed",
  QUOTA_EXCEEDED: "quota_exceeded",
} as const;

export type AnalyticsEvent = (typeof ANALYTICS_EVENTS)[keyof typeof ANALYTICS_EVENTS];

export const SURFACE = "desktop";
export const BLOCKED_KEYS: readonly string[] = ["prompt", "text", "transcript", "messages", "content", "body", "wiki_content"];

export type AnalyticsProperties = Record<string, unknown>;

/** What the shell's analytics facility reports. */
export interface AnalyticsConfig {
  apiKey?: string | null;
  apiHost?: string | null;
  options?: Record<string, unknown> | null;
}

export interface AnalyticsClient {
  capture(event: string, properties: AnalyticsProperties): void;
}

export function sanitize(properties?: AnalyticsProperties): AnalyticsProperties {
  const result: AnalyticsProperties = { surface: SURFACE };
  if (!properties) return result;
  for (const [key, value] of Object.entries(properties)) {
    if (!BLOCKED_KEYS.includes(key)) result[key] = value;
  }
  return result;
}

const OWN_EVENTS: readonly string[] = Object.values(ANALYTICS_EVENTS);

async function createPosthogClient(config: AnalyticsConfig, distinctId: string | null): Promise<AnalyticsClient> {
  // The build without external script loading: nothing is fetched at run time.
  const { default: posthog } = await import("posthog-js/dist/module.no-external");
  posthog.init(config.apiKey as string, {
    ...(config.options ?? {}),
    api_host: config.apiHost ?? undefined,
    autocapture: false,
    capture_pageview: false,
    capture_pageleave: false,
    disable_session_recording: true,
    disable_surveys: true,
    advanced_disable_feature_flags: true,
    persistence: "memory",
    // Only this module's events (and the identification) are ever sent.
    before_send: (event) => (event && (OWN_EVENTS.includes(event.event) || event.event === "$identify") ? event : null),
  });
  if (distinctId) posthog.identify(distinctId);
  return { capture: (event, properties) => void posthog.capture(event, properties) };
}

type ClientFactory = () => Promise<AnalyticsClient | null>;

async function defaultFactory(): Promise<AnalyticsClient | null> {
  const config = await invoke<AnalyticsConfig | null>("plugin:posthog|get_config");
  const apiKey = typeof config?.apiKey === "string" ? config.apiKey.trim() : "";
  if (!config || apiKey === "") return null;
  const distinctId = await invoke<string | null>("plugin:posthog|get_distinct_id").catch(() => null);
  return createPosthogClient({ ...config, apiKey }, distinctId);
}

let factory: ClientFactory = defaultFactory;
let clientPromise: Promise<AnalyticsClient | null> | null = null;

/** Sends one event; never fails and never affects the caller. */
export async function captureEvent(name: string, properties?: AnalyticsProperties): Promise<void> {
  try {
    clientPromise ??= factory();
    const client = await clientPromise;
    if (!client) return;
    client.capture(name, sanitize(properties));
  } catch (error) {
    console.debug("Analytics event failed:", name, error);
  }
}

export function trackAppStart(version: string): Promise<void> {
  return captureEvent(ANALYTICS_EVENTS.APP_STARTED, { app_version: version, platform: platformText() });
}

export function trackPermissions(permission: string, granted: boolean): Promise<void> {
  return captureEvent(granted ? ANALYTICS_EVENTS.PERMISSIONS_GRANTED : ANALYTICS_EVENTS.PERMISSIONS_DENIED, {
    permission,
  });
}

export function trackAiRequest(phase: string, properties?: AnalyticsProperties): Promise<void> {
  const name =
    phase === "started"
      ? ANALYTICS_EVENTS.AI_REQUEST_STARTED
      : phase === "completed"
        ? ANALYTICS_EVENTS.AI_REQUEST_COMPLETED
        : ANALYTICS_EVENTS.AI_REQUEST_FAILED;
  return captureEvent(name, properties);
}

/** The `error` property of a failed answer request. */
export function analyticsErrorText(error: unknown): string {
  const message = error instanceof Error ? error.message : typeof error === "string" ? error : "";
  return message ? message.slice(0, 120) : "unknown";
}

export function trackQuotaExceeded(): Promise<void> {
  return captureEvent(ANALYTICS_EVENTS.QUOTA_EXCEEDED);
}

/** Replaces how the client is created; for tests. */
export function setAnalyticsClientFactoryForTests(next: ClientFactory | null): void {
  factory = next ?? defaultFactory;
  clientPromise = null;
}
