// The generated test embedding model (built with the unit tests), served by a
// small model hub on 127.0.0.1 for QUORVEL_EMBEDDING_MODEL_URL.
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { appBinary } from "./app.js";

export const modelFixture = path.resolve(path.dirname(appBinary()), "../../tests/unit/rag/model-fixture");

/** Serves the files of `folder` under /model/; resolves to { server, requests, url }. */
export function serveFolder(folder) {
  return new Promise((resolve) => {
    const requests = [];
    const server = http.createServer((req, res) => {
      requests.push(req.url);
      const name = path.basename(decodeURIComponent(req.url));
      const file = path.join(folder, name);
      if (!req.url.startsWith("/model/") || !fs.existsSync(file)) {
        res.writeHead(404).end("not found");
        return;
      }
      const body = fs.readFileSync(file);
      res.writeHead(200, { "Content-Length": body.length, "Content-Type": "application/octet-stream" }).end(body);
    });
    server.listen(0, "127.0.0.1", () => resolve({ server, requests, url: `http://127.0.0.1:${server.address().port}/model` }));
  });
}

/** The hub with the test model, or null when the model was not built. */
export async function startModelHub() {
  return fs.existsSync(path.join(modelFixture, "model.onnx")) ? serveFolder(modelFixture) : null;
}
