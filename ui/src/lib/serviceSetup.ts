/**
 * The AI service not being set up: the core marks a failure that may come
 * from it (no APP_ENDPOINT, no API_ACCESS_KEY), and the pages say what to set.
 */
import { errorText } from "@/lib/core";

export const SERVICE_NOT_SET_UP_MARK = "no AI service is set up";

const HOW_TO_SET_UP =
  "Set APP_ENDPOINT to the service's address and API_ACCESS_KEY to your access key, in the environment or in a .env file (the README explains both), then try again.";

export const SERVICE_NOT_SET_UP_MESSAGE = `No AI service is set up. ${HOW_TO_SET_UP}`;
export const SPEECH_SERVICE_NOT_SET_UP_MESSAGE = `No AI service is set up, so speech cannot be transcribed. ${HOW_TO_SET_UP}`;

export function isServiceNotSetUp(failure: unknown): boolean {
  return errorText(failure).includes(SERVICE_NOT_SET_UP_MARK);
}
