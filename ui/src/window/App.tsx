// The tracker window. Screens are composed here.
export function App() {
  return <div id="app" />;
}
