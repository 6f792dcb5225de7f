// A page for the skin preview's browser tests and benchmark. The query chooses the scene:
//   ?scene=stage&skin=<address>            one large interactive preview, still (for pixel samples)
//   ?scene=grid&count=N&skin=<address>     N card previews (half classic, half slim), hover turn on,
//                                          animated unless &still; &bench adds the frame timer
import { createRoot } from 'react-dom/client';
import { SkinPreview } from '../../../src/skins/SkinPreview';
import { simulateContextLoss } from '../../../src/skins/sharedRenderer';

interface SkinHarnessHooks {
  loseContext(restore?: boolean): void;
  // Starts recording the work of each display frame (with &bench, once the previews are drawing).
  measureFrames(): void;
  frameTimes: number[];
}

const query = new URLSearchParams(location.search);
const skin = query.get('skin') ?? undefined;
const frameTimes: number[] = [];

// The work of one display frame: animation frame callbacks run in the order they were asked for, and every
// preview asks for its next frame from inside its own callback, so a callback asked for before the previews
// mounted runs first and one asked for once they draw runs last.
let frameStart = 0;
if (query.has('bench')) {
  const first = () => {
    requestAnimationFrame(first);
    frameStart = performance.now();
  };
  requestAnimationFrame(first);
}
function measureFrames() {
  const last = () => {
    requestAnimationFrame(last);
    if (frameStart) frameTimes.push(performance.now() - frameStart);
  };
  requestAnimationFrame(last);
}
(window as unknown as { harness: SkinHarnessHooks }).harness = { loseContext: simulateContextLoss, measureFrames, frameTimes };

function Stage() {
  return (
    <div className="stage" data-scene="stage">
      <SkinPreview textureUrl={skin} interactive animated={false} initialRotation={0} />
    </div>
  );
}

function Grid({ count, animated }: { count: number; animated: boolean }) {
  return (
    <div className="grid" data-scene="grid">
      {Array.from({ length: count }, (_, index) => (
        <div className="card" key={index} data-card={index}>
          <SkinPreview textureUrl={skin} variant={index % 2 ? 'slim' : 'classic'} animated={animated} hoverFlip initialRotation={0} />
        </div>
      ))}
    </div>
  );
}

const scene = query.get('scene') ?? 'stage';
createRoot(document.getElementById('root')!).render(
  scene === 'grid' ? <Grid count={Number(query.get('count') ?? 20)} animated={!query.has('still')} /> : <Stage />,
);
