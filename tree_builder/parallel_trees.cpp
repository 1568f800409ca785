// Trees of one run computed by several workers and written in tree order.
//
// A tree depends only on the generator state at its start and on the input:
// every node it uses is linked and computed afresh, so a worker with node
// slots and inner vectors of its own builds exactly the tree that the serial
// run builds, once its generator has been advanced past the draws of the
// trees before it. Each tree makes the same number of draws (all taxa, or
// those a starting tree lacks), so that state is known in advance.
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "fastDNAparsimony.h"

uint32_t seedAfterDraws(int64_t seed, uint64_t draws) {
  uint32_t state = (uint32_t)seed, factor = 1664525u;
  for (; draws; draws >>= 1) {
    if (draws & 1) state *= factor;
    factor *= factor;
  }
  return state;
}

uint64_t drawsPerTree(const Tree *tree, const RunOptions *options) {
  return (uint64_t)(options->haveStartingTree ? tree->mxtips - tree->placedTips : tree->mxtips);
}

struct FinishedTree {
  std::string text;
  uint32_t length = 0;
  int32_t placedTips = 0;
  double seconds = 0;
  bool ready = false;
};

struct Workforce {
  const Tree *shared;
  const RunOptions *options;
  uint64_t drawsPerTree;
  std::vector<FinishedTree> trees;
  int32_t nextTree = 0;
  std::mutex lock;
  std::condition_variable finished;
};

static Tree makeWorkerTree(const Tree *shared) {
  Tree worker = *shared;
  makeNodeSlots(&worker);
  makeWorkerVectors(&worker, shared);
  worker.walkStack = makeSlotStack(shared->mxtips);
  worker.newickBuffer = (char *)calloc((size_t)shared->newickBufferSize, 1);
  worker.taxonOrder = (int32_t *)calloc((size_t)shared->mxtips + 1, sizeof(int32_t));
  worker.tipPlaced = (int32_t *)calloc((size_t)shared->mxtips + 1, sizeof(int32_t));
  if (!worker.newickBuffer || !worker.taxonOrder || !worker.tipPlaced) {
    printf("ERROR: Unable to allocate memory for a tree worker\n");
    stopRun(EXIT_FAILURE);
  }
  return worker;
}

// Everything makeWorkerTree made; the shared records are left alone.
static void releaseWorkerTree(Tree *worker) {
  free(worker->stateVectors[worker->mxtips + 1]);  // the block of inner vectors
  free(worker->stateVectors);
  free(worker->subtreeScore);
  free(worker->traversalList);
  free(worker->traversalPath);
  free(worker->walkStack);
  free(worker->nodep[1]);  // the block of node slots
  free(worker->nodep);
  free(worker->newickBuffer);
  free(worker->taxonOrder);
  free(worker->tipPlaced);
}

static void *runWorker(void *argument) {
  Workforce *work = (Workforce *)argument;
  Tree tree = makeWorkerTree(work->shared);
  for (;;) {
    int32_t index;
    {
      std::lock_guard<std::mutex> hold(work->lock);
      index = work->nextTree++;
    }
    if (index > work->options->lastTree) break;
    RunOptions options = *work->options;
    if (index > 0) options.parsimonySeed = seedAfterDraws(options.parsimonySeed, work->drawsPerTree * (uint64_t)index);

    double startTime = gettime();
    if (options.haveStartingTree) readStartingTree(&tree);
    int32_t placedTips = tree.placedTips;
    completeTree(&tree, &options);
    char *end = Tree2StringREC(tree.newickBuffer, &tree, tree.start->back);

    FinishedTree &result = work->trees[(size_t)(index - work->options->firstTree)];
    std::lock_guard<std::mutex> hold(work->lock);
    result.text.assign(tree.newickBuffer, (size_t)(end - tree.newickBuffer));
    result.length = tree.bestScore;
    result.placedTips = placedTips;
    result.seconds = gettime() - startTime;
    result.ready = true;
    work->finished.notify_all();
  }
  releaseWorkerTree(&tree);
  return nullptr;
}

void computeTreesInParallel(Tree *tree, RunOptions *options) {
  Workforce work;
  work.shared = tree;
  work.options = options;
  const int32_t treesHere = options->lastTree - options->firstTree + 1;
  work.trees.resize((size_t)treesHere);
  work.nextTree = options->firstTree;
  // Read once here, so that a faulty file stops the run as it would at
  // the first tree, and to learn how many taxa each tree adds.
  if (options->haveStartingTree) readStartingTree(tree);
  work.drawsPerTree = drawsPerTree(tree, options);

  // Fewer workers than asked for change nothing but the time, so the run
  // goes on with as many as the system lets it start.
  int32_t workers = options->threadCount < treesHere ? options->threadCount : treesHere;
  std::vector<pthread_t> threads;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  size_t stackBytes = searchStackBytes(tree->mxtips);
  pthread_attr_setstacksize(&attributes, stackBytes);
  for (int32_t k = 0; k < workers; k++) {
    pthread_t thread;
    if (pthread_create(&thread, &attributes, runWorker, &work) != 0) break;
    threads.push_back(thread);
  }
  pthread_attr_destroy(&attributes);
  if (threads.empty()) {
    printf("ERROR: could not start a tree worker with a stack of %zu bytes\n", stackBytes);
    stopRun(EXIT_FAILURE);
  }

  for (int32_t i = options->firstTree; i <= options->lastTree; i++) {
    FinishedTree *result = &work.trees[(size_t)(i - options->firstTree)];
    {
      std::unique_lock<std::mutex> hold(work.lock);
      work.finished.wait(hold, [result] { return result->ready; });
    }
    double startTime = gettime() - result->seconds;
    if (options->haveStartingTree)
      printBothOpen("Read Starting tree with %d tips, total %d\n", result->placedTips, tree->mxtips);
    memcpy(tree->newickBuffer, result->text.data(), result->text.size());
    tree->bestScore = result->length;
    reportTree(i, tree, result->text.size(), startTime);
    std::string().swap(result->text);
  }
  for (pthread_t thread : threads) pthread_join(thread, nullptr);
}
