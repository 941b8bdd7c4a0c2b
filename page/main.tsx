import { render } from "preact";
import "./styles.css";

function Placeholder() {
  return <div>Tarnwell</div>;
}

render(<Placeholder />, document.getElementById("root")!);
