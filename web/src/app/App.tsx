export function App() {
  return <div>Tolmi</div>;
}
