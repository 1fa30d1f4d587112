// Blobs to shared blob objects and back: addresses sent on every update, views reused only
// when nobody holds them, copies that match the blob, and the blob size reader.
#include "tests/modules/stock/StockTestSupport.h"

#include "modules/stock/BlobConverters.h"

#include <cstring>

using namespace tavrix::test;

namespace {

constexpr int32_t kBlock = 32;

std::vector<uint8_t> bytesOf(const char* text) {
    return std::vector<uint8_t>(text, text + std::strlen(text));
}

gmpi::ISharedBlob* objectAt(const std::vector<uint8_t>& address) {
    gmpi::ISharedBlob* object = nullptr;
    EXPECT_EQ(address.size(), sizeof object);
    if (address.size() == sizeof object)
        std::memcpy(&object, address.data(), sizeof object);
    return object;
}

std::vector<uint8_t> contents(gmpi::ISharedBlob* object) {
    const void* data = nullptr;
    int64_t size = -1;
    EXPECT_EQ(object->read(&data, &size), gmpi::MP_OK);
    const auto* p = static_cast<const uint8_t*>(data);
    return size > 0 ? std::vector<uint8_t>(p, p + size) : std::vector<uint8_t>();
}

// Runs a maker and a holder side by side, one block at a time, passing every address the
// maker sends to the holder at the same sample.
struct Chain {
    SdkTestHost makerHost{48000.0f, kBlock};
    SdkTestHost holderHost{48000.0f, kBlock};
    BlobToObject& maker = makerHost.create<BlobToObject>();
    ObjectToBlob& holder = holderHost.create<ObjectToBlob>();
    size_t passed = 0;

    void runBlocks(int blocks) {
        for (int b = 0; b < blocks; ++b) {
            makerHost.run(kBlock);
            const auto& sent = makerHost.pinValues();
            for (; passed < sent.size(); ++passed)
                holderHost.setPinRaw(sent[passed].time, 0, sent[passed].bytes);
            holderHost.run(kBlock);
        }
    }
};

TEST(BlobToObject, SendsTheAddressOfAViewOnEveryUpdate) {
    SdkTestHost host(48000.0f, kBlock);
    auto& module = host.create<BlobToObject>();
    host.setPinRaw(5, 0, bytesOf("abc"));
    host.setPinRaw(9, 0, bytesOf("abc")); // the same blob again: still sent
    host.setPinRaw(40, 0, {});
    host.run(kBlock * 2);

    const auto& sent = host.pinValues();
    ASSERT_EQ(sent.size(), 4u); // the start value (nothing at the graph start itself), then three
    EXPECT_EQ(sent[0].time, 0);
    EXPECT_EQ(sent[1].time, 5);
    EXPECT_EQ(sent[2].time, 9);
    EXPECT_EQ(sent[3].time, 40);
    // Nobody holds the view, so the first one serves every update.
    for (const auto& v : sent)
        EXPECT_EQ(objectAt(v.bytes), objectAt(sent[0].bytes));
    EXPECT_TRUE(contents(objectAt(sent[3].bytes)).empty());
    EXPECT_EQ(module.getPool().size(), 2u);
    EXPECT_EQ(module.getPool()[0]->getRefCount(), 1);

    // Its interfaces: the shared blob and the unknown view, each adding a reference.
    gmpi::ISharedBlob* view = objectAt(sent[0].bytes);
    void* asked = nullptr;
    EXPECT_EQ(view->queryInterface(gmpi::MP_IID_SHARED_BLOB, &asked), gmpi::MP_OK);
    EXPECT_EQ(asked, static_cast<void*>(view));
    EXPECT_EQ(view->queryInterface(gmpi::MP_IID_UNKNOWN, &asked), gmpi::MP_OK);
    EXPECT_EQ(view->queryInterface(gmpi::MP_IID_PLUGIN, &asked), gmpi::MP_NOSUPPORT);
    EXPECT_EQ(asked, nullptr);
    EXPECT_EQ(module.getPool()[0]->getRefCount(), 3);
    view->release();
    view->release();
}

// A holder keeps its view: the maker fills the other one, and the two alternate.
TEST(BlobToObject, NeverRefillsAViewSomeoneHolds) {
    Chain chain;
    chain.makerHost.setPinRaw(5, 0, bytesOf("first"));
    chain.makerHost.setPinRaw(kBlock + 5, 0, bytesOf("second"));
    chain.makerHost.setPinRaw(kBlock * 2 + 5, 0, bytesOf("third"));
    chain.runBlocks(1); // the holder now keeps the view of "first"
    gmpi::ISharedBlob* first = objectAt(chain.makerHost.pinValues().back().bytes);
    ASSERT_NE(first, nullptr);

    chain.makerHost.run(kBlock); // the maker sends "second" before the holder sees it
    gmpi::ISharedBlob* second = objectAt(chain.makerHost.pinValues().back().bytes);
    EXPECT_NE(second, first);
    EXPECT_EQ(contents(first), bytesOf("first")); // the held view kept its bytes
    EXPECT_EQ(contents(second), bytesOf("second"));
    const auto& sent = chain.makerHost.pinValues();
    for (; chain.passed < sent.size(); ++chain.passed)
        chain.holderHost.setPinRaw(sent[chain.passed].time, 0, sent[chain.passed].bytes);
    chain.holderHost.run(kBlock);

    chain.runBlocks(1); // "third": the first view is free again
    EXPECT_EQ(objectAt(chain.makerHost.pinValues().back().bytes), first);
    EXPECT_EQ(chain.maker.getPool().size(), 2u);

    // The holder passed on a copy of each blob it received, every time.
    const auto copies = chain.holderHost.outputValues<MpBlob>(1);
    std::vector<std::vector<uint8_t>> texts;
    for (const auto& [time, blob] : copies)
        texts.push_back(rawForHost(blob));
    // The graph start's empty blob; then the start value and "first", which arrived in one view
    // (the maker renders its whole block before the holder reads); then the other two.
    const std::vector<std::vector<uint8_t>> expected = {
        {}, bytesOf("first"), bytesOf("first"), bytesOf("second"), bytesOf("third")};
    EXPECT_EQ(texts, expected);
}

TEST(BlobToObject, GrowsItsPoolWhileEveryViewIsHeld) {
    SdkTestHost host(48000.0f, kBlock);
    auto& module = host.create<BlobToObject>();
    host.run(kBlock);
    std::vector<gmpi::ISharedBlob*> held;
    for (int i = 0; i < 5; ++i) {
        held.push_back(objectAt(host.pinValues().back().bytes));
        held.back()->addRef(); // a holder elsewhere keeps it
        host.setPinRaw(host.now() + 1, 0, std::vector<uint8_t>(static_cast<size_t>(i + 1), 7));
        host.run(kBlock);
    }
    EXPECT_EQ(module.getPool().size(), 6u);
    for (size_t i = 1; i < held.size(); ++i)
        EXPECT_EQ(contents(held[i]), std::vector<uint8_t>(i, 7));
    for (auto* h : held)
        h->release();
}

TEST(ObjectToBlob, SendsAnEmptyBlobWithoutAnObject) {
    struct Case {
        std::vector<uint8_t> value;
        const char* note;
    };
    const Case cases[] = {
        {{}, "no bytes"},
        {{1, 2, 3}, "shorter than an address"},
        {std::vector<uint8_t>(8, 0), "a null address"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.note);
        SdkTestHost host(48000.0f, kBlock);
        host.create<ObjectToBlob>();
        host.setPinRaw(3, 0, c.value);
        host.run(kBlock);
        const auto values = host.outputValues<MpBlob>(1);
        ASSERT_EQ(values.size(), 3u); // graph start, start value, the value at 3
        EXPECT_EQ(values.back().first, 3);
        EXPECT_EQ(values.back().second.size(), 0);
    }
}

TEST(BlobSize, SendsTheByteCountWhenItChanges) {
    auto host = hostFor(u"KV BlobSize", 48000.0f, kBlock);
    host->setPinRaw(4, 0, bytesOf("four"));
    host->setPinRaw(8, 0, bytesOf("FOUR")); // same size: nothing
    host->setPinRaw(12, 0, std::vector<uint8_t>(1000, 1));
    host->setPinRaw(16, 0, {});
    host->run(kBlock);
    const auto values = host->outputValues<int32_t>(1);
    const std::vector<std::pair<int64_t, int32_t>> expected = {{0, 0}, {4, 4}, {12, 1000}, {16, 0}};
    EXPECT_EQ(values, expected);
}

} // namespace
