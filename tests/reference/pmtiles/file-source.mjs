// A local archive file as a source of the outside `pmtiles` reader: the bytes
// it asks for, read at their offsets.
import fs from "node:fs";

export class NodeFileSource {
  constructor(path) {
    this.path = path;
    this.fd = fs.openSync(path, "r");
  }
  getKey() {
    return this.path;
  }
  async getBytes(offset, length) {
    const buffer = Buffer.alloc(length);
    const read = fs.readSync(this.fd, buffer, 0, length, offset);
    return { data: buffer.buffer.slice(buffer.byteOffset, buffer.byteOffset + read) };
  }
}
