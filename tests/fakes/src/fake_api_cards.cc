// Cards: POST /cards, PUT|DELETE /cards/{id} and the feed GET /cards/modifications.
#include "fake_api_impl.h"

namespace fakes {

// Keeps pushed cards in memory as JSON keyed by id, and answers pushes, deletions and feed
// requests from that map. POST and PUT both run the card through complete_card() and then replace
// the whole stored record, so PUT also creates a card that is not there yet. A request that fits
// no branch yields nothing, and the router answers 404.
std::optional<Answer> FakeApi::Impl::route_cards(const httplib::Request& req, const json& body) {
  const std::string& m = req.method;
  const std::string& p = req.path;
  if (p == "/cards" && m == "POST") {
    if (!authorized(req)) return unauthorized();
    json card = complete_card(body.value("card", json::object()));
    cards[card.value("id", "")] = card;
    return json_answer(200, card);
  }
  if (p == "/cards/modifications" && m == "GET") {
    if (!authorized(req)) return unauthorized();
    return json_answer(200, page(cards, "server_updated_at", req));
  }
  if (!p.starts_with("/cards/")) return std::nullopt;
  if (!authorized(req)) return unauthorized();
  const std::string id = p.substr(7);
  if (m == "PUT") {
    json card = body.value("card", json::object());
    // The id in the path wins over one in the body, so the record agrees with its map key.
    card["id"] = id;
    card = complete_card(std::move(card));
    cards[id] = card;
    return json_answer(200, card);
  }
  if (m == "DELETE") {
    auto it = cards.find(id);
    if (it == cards.end()) return json_answer(404, errors("not_found"));
    // The card stays in the map, and its new server time moves it to the end of the feed.
    const std::string t = now();
    it->second["deleted_at"] = t;
    it->second["server_updated_at"] = t;
    return no_content();
  }
  return std::nullopt;
}

// A pushed card as the server keeps it: its server time, and defaults for what the
// push left out.
json FakeApi::Impl::complete_card(json card) {
  const std::string t = now();
  card["server_updated_at"] = t;
  if (!card.contains("deleted_at")) card["deleted_at"] = nullptr;
  if (!card.contains("accepted_answers")) card["accepted_answers"] = json::array();
  if (!card.contains("inserted_at")) card["inserted_at"] = t;
  if (!card.contains("updated_at")) card["updated_at"] = t;
  if (!card.contains("status")) card["status"] = "learning";
  return card;
}

}  // namespace fakes
