// SPDX-License-Identifier: ISC
// node packaging/validate-manifests.mjs FILE...: check each Kubernetes
// object in the YAML FILEs against the schema of its kind, offline, with
// the models that kubernetes-models generates from Kubernetes's OpenAPI
// schemas (npm ci --prefix packaging installs them).
import { readFile } from 'node:fs/promises'
import { parseAllDocuments } from 'yaml'

let failed = 0
for (const file of process.argv.slice(2)) {
  for (const doc of parseAllDocuments(await readFile(file, 'utf8'))) {
    const object = doc.toJS()
    try {
      if (doc.errors.length) throw doc.errors[0]
      const group = object.apiVersion.includes('/') ? object.apiVersion : `v1`
      const models = await import(`kubernetes-models/${group}`)
      if (!models[object.kind]) throw new Error(`no kind ${object.kind} in ${object.apiVersion}`)
      new models[object.kind](object).validate()
    } catch (error) {
      console.error(`${file}: ${object?.kind ?? 'a document'}: ${error.message}`)
      failed = 1
    }
  }
}
process.exit(failed)
