/**
 * Which speech engine turns the interviewer's audio into text: the user's
 * selection resolved for this machine ("auto" chooses one), and the core's
 * events that engine speaks, listened to only while they can come.
 */
import { resolveAutoSttProvider } from "@/features/audio/stt";
import {
  MANAGED_STT_TURBO_PROVIDER_ID,
  isNativeSttProvider,
  isPlatformNativeSttProvider,
  type Platform,
  type SelectedProvider,
} from "@/features/audio/sttCatalog";
import type { InterviewAppView } from "./interviewDeps";
import { ListenerSet } from "./listenerSet";

export const NATIVE_FALLBACK_NOTICE = "Windows Speech needs the MSIX build. Using Cloud Turbo for this session.";

/** Where the engines' events go. */
export interface EngineEvents {
  cloudFinal(payload: unknown): void;
  cloudError(payload: unknown): void;
  nativePartial(payload: unknown): void;
  nativeFinal(payload: unknown): void;
  nativeError(payload: unknown): void;
  /** Listening failed; `message` is for the user. */
  failed(message: string): void;
}

export class SpeechEngines {
  private effective: SelectedProvider;
  private resolveSeq = 0;
  private cloudSet: ListenerSet | null = null;
  private nativeSet: ListenerSet | null = null;

  constructor(
    private readonly app: () => InterviewAppView,
    private readonly platform: Platform | undefined,
    private readonly events: EngineEvents,
    private readonly disposed: () => boolean,
  ) {
    this.effective = { ...app().selectedSttProvider };
  }

  /** The engine in use: the selection, or what "auto" chose. */
  get current(): SelectedProvider {
    return this.effective;
  }

  isOnDevice(provider: SelectedProvider = this.effective): boolean {
    return isPlatformNativeSttProvider(provider.provider, this.platform);
  }

  /** The engine that transcribes interviewer clips: the selection, or the cloud when it is on-device. */
  clipEngine(): SelectedProvider {
    const selected = this.app().selectedSttProvider;
    if (isNativeSttProvider(selected.provider)) return { provider: MANAGED_STT_TURBO_PROVIDER_ID, variables: {} };
    return selected;
  }

  private async resolve(): Promise<SelectedProvider> {
    const selected = this.app().selectedSttProvider;
    const choice = await resolveAutoSttProvider({
      selectedProviderId: selected.provider,
      locale: selected.variables?.locale,
      platform: this.platform,
    });
    return { provider: choice.provider, variables: choice.variables };
  }

  /** Re-resolves the engine after the selection changed; a stale result is dropped. */
  async onSelectedEngineChanged(): Promise<void> {
    const seq = ++this.resolveSeq;
    const engine = await this.resolve();
    if (seq !== this.resolveSeq || this.disposed()) return;
    this.effective = engine;
    await this.syncListeners();
  }

  /** Resolves the engine for a start or a mode switch. */
  async resolveNow(): Promise<void> {
    const seq = ++this.resolveSeq;
    this.effective = await this.resolve();
    if (seq === this.resolveSeq) await this.syncListeners();
  }

  /** The on-device engine did not start: the cloud's turbo engine serves this session. */
  useTurbo(): void {
    this.effective = { provider: MANAGED_STT_TURBO_PROVIDER_ID, variables: {} };
  }

  /** Attaches the cloud and on-device listener sets that fit the effective engine. */
  async syncListeners(): Promise<void> {
    const wantCloud = !this.isOnDevice();
    const selected = this.app().selectedSttProvider.provider;
    const wantNative = this.isOnDevice() || selected === "auto";
    if (wantCloud && !this.cloudSet) {
      const set = new ListenerSet();
      this.cloudSet = set;
      try {
        await set.attach([
          ["cloud-transcription-final", (p) => this.events.cloudFinal(p)],
          ["cloud-stt-error", (p) => this.events.cloudError(p)],
        ]);
      } catch (err) {
        console.error("Failed to setup cloud STT listeners:", err);
        this.events.failed("Failed to setup speech listener");
      }
    } else if (!wantCloud && this.cloudSet) {
      this.cloudSet.remove();
      this.cloudSet = null;
    }
    if (wantNative && !this.nativeSet) {
      const set = new ListenerSet();
      this.nativeSet = set;
      try {
        await set.attach([
          ["native-transcription-partial", (p) => this.events.nativePartial(p)],
          ["native-question-final", (p) => this.events.nativeFinal(p)],
          ["native-stt-error", (p) => this.events.nativeError(p)],
        ]);
      } catch (err) {
        console.error("Failed to setup native STT listeners:", err);
        this.events.failed("Failed to setup native speech listener");
      }
    } else if (!wantNative && this.nativeSet) {
      this.nativeSet.remove();
      this.nativeSet = null;
    }
  }

  removeListeners(): void {
    this.cloudSet?.remove();
    this.cloudSet = null;
    this.nativeSet?.remove();
    this.nativeSet = null;
  }
}
