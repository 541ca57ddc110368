/** Region-selection layer of one monitor; built with the screen capture work. */
export default function Overlay({ monitorIndex }: { monitorIndex: number }) {
  return <div className="fixed inset-0" data-monitor-index={monitorIndex} data-placeholder-page="capture-overlay" />;
}
