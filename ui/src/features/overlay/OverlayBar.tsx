import { Updater } from "@/features/updater/Updater";

/** The overlay bar (route "/"); its controls come with the overlay work. */
export default function App() {
  return (
    <div className="qv-overlay-shell p-2">
      <div className="qv-overlay flex items-center justify-end gap-2" data-placeholder-page="overlay">
        <Updater />
      </div>
    </div>
  );
}
