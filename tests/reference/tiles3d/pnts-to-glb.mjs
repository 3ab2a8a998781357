// Converts the point cloud (pnts) named by the first argument into the glb
// named by the second, as 3d-tiles-tools migrates 3D Tiles 1.0 point
// clouds to glTF: the tests compare how the program draws both forms.
import fs from 'node:fs';
import tools from '3d-tiles-tools';

const glb = await tools.TileFormatsMigration.convertPntsToGlb(fs.readFileSync(process.argv[2]));
fs.writeFileSync(process.argv[3], glb);
