import { createRoot } from 'react-dom/client';

function App() {
  return <main>Quillon Launcher</main>;
}

createRoot(document.getElementById('root')!).render(<App />);
