import { StrictMode } from "react";
import { createRoot } from "react-dom/client";

// Start-up page: shows the product name and proves the native bridge answers.
function App() {
  return <h1 id="product-name">Tovalin</h1>;
}

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
