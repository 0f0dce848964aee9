// A vector that holds its first N elements inside itself and moves to the heap only
// beyond them: for the short lists of records (one to three items as a rule), where a
// heap block per list would cost more than the list's own reading.
//
// The interface is std::vector's where records use it: iterators are plain pointers,
// elements are contiguous (a std::span views them), and growth past the inline room
// doubles the capacity. Unlike std::vector, moving a vector whose elements are inline
// moves them one by one, and the moved-from vector is left empty.
#pragma once

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <type_traits>
#include <utility>

namespace base {

template <typename T, size_t N>
class SmallVector {
  static_assert(N > 0, "a SmallVector holds at least one element inline");

 public:
  using value_type = T;
  using size_type = size_t;
  using difference_type = std::ptrdiff_t;
  using reference = T&;
  using const_reference = const T&;
  using pointer = T*;
  using const_pointer = const T*;
  using iterator = T*;
  using const_iterator = const T*;
  using reverse_iterator = std::reverse_iterator<iterator>;
  using const_reverse_iterator = std::reverse_iterator<const_iterator>;
  static constexpr size_t kInline = N;

  SmallVector() noexcept = default;
  SmallVector(std::initializer_list<T> items) { append(items.begin(), items.end()); }
  template <std::input_iterator It>
  SmallVector(It first, It last) {
    append(first, last);
  }
  SmallVector(const SmallVector& other) { append(other.begin(), other.end()); }
  SmallVector(SmallVector&& other) noexcept(std::is_nothrow_move_constructible_v<T>) { take(std::move(other)); }
  ~SmallVector() { release(); }

  SmallVector& operator=(const SmallVector& other) {
    if (this != &other) assign(other.begin(), other.end());
    return *this;
  }
  SmallVector& operator=(SmallVector&& other) noexcept(std::is_nothrow_move_constructible_v<T>) {
    if (this != &other) {
      release();
      data_ = inline_data();
      capacity_ = N;
      take(std::move(other));
    }
    return *this;
  }
  SmallVector& operator=(std::initializer_list<T> items) {
    assign(items.begin(), items.end());
    return *this;
  }

  // Replaces the elements by [first, last): those already held are assigned over.
  template <std::input_iterator It>
  void assign(It first, It last) {
    size_t i = 0;
    for (; first != last && i < size_; ++first, ++i) data_[i] = *first;
    if (first == last) {
      truncate(i);
    } else {
      append(first, last);
    }
  }

  size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  size_t capacity() const noexcept { return capacity_; }
  T* data() noexcept { return data_; }
  const T* data() const noexcept { return data_; }

  iterator begin() noexcept { return data_; }
  iterator end() noexcept { return data_ + size_; }
  const_iterator begin() const noexcept { return data_; }
  const_iterator end() const noexcept { return data_ + size_; }
  const_iterator cbegin() const noexcept { return data_; }
  const_iterator cend() const noexcept { return data_ + size_; }
  reverse_iterator rbegin() noexcept { return reverse_iterator(end()); }
  reverse_iterator rend() noexcept { return reverse_iterator(begin()); }
  const_reverse_iterator rbegin() const noexcept { return const_reverse_iterator(end()); }
  const_reverse_iterator rend() const noexcept { return const_reverse_iterator(begin()); }

  T& operator[](size_t i) noexcept { return data_[i]; }
  const T& operator[](size_t i) const noexcept { return data_[i]; }
  T& front() noexcept { return data_[0]; }
  const T& front() const noexcept { return data_[0]; }
  T& back() noexcept { return data_[size_ - 1]; }
  const T& back() const noexcept { return data_[size_ - 1]; }

  void reserve(size_t n) {
    if (n > capacity_) reallocate(n);
  }

  template <typename... Args>
  T& emplace_back(Args&&... args) {
    if (size_ == capacity_) return grow_emplace(std::forward<Args>(args)...);
    T* p = std::construct_at(data_ + size_, std::forward<Args>(args)...);
    ++size_;
    return *p;
  }
  void push_back(const T& v) { emplace_back(v); }
  void push_back(T&& v) { emplace_back(std::move(v)); }
  void pop_back() noexcept { std::destroy_at(data_ + --size_); }
  void clear() noexcept { truncate(0); }

  void resize(size_t n) {
    if (n <= size_) return truncate(n);
    reserve(n);
    while (size_ < n) emplace_back();
  }

  // Inserts before `pos`; the elements after it move up by one.
  template <typename... Args>
  iterator emplace(const_iterator pos, Args&&... args) {
    const auto at = static_cast<size_t>(pos - data_);
    if (at == size_) return &emplace_back(std::forward<Args>(args)...);
    T v(std::forward<Args>(args)...);
    emplace_back(std::move(data_[size_ - 1]));
    std::move_backward(data_ + at, data_ + size_ - 2, data_ + size_ - 1);
    data_[at] = std::move(v);
    return data_ + at;
  }
  iterator insert(const_iterator pos, const T& v) { return emplace(pos, v); }
  iterator insert(const_iterator pos, T&& v) { return emplace(pos, std::move(v)); }

  iterator erase(const_iterator first, const_iterator last) {
    T* f = data_ + (first - data_);
    T* l = data_ + (last - data_);
    if (f != l) truncate(static_cast<size_t>(std::move(l, end(), f) - data_));
    return f;
  }
  iterator erase(const_iterator pos) { return erase(pos, pos + 1); }

  friend bool operator==(const SmallVector& a, const SmallVector& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  T* inline_data() noexcept { return reinterpret_cast<T*>(inline_); }
  bool on_heap() const noexcept { return capacity_ > N; }

  template <typename It>
  void append(It first, It last) {
    if constexpr (std::forward_iterator<It>) reserve(size_ + static_cast<size_t>(std::distance(first, last)));
    for (; first != last; ++first) emplace_back(*first);
  }

  void truncate(size_t n) noexcept {
    std::destroy(data_ + n, data_ + size_);
    size_ = n;
  }

  // Destroys the elements and frees the heap block (the vector is unusable until reset).
  void release() noexcept {
    std::destroy(data_, data_ + size_);
    if (on_heap()) std::allocator<T>().deallocate(data_, capacity_);
    size_ = 0;
  }

  // Takes the elements of `other` into this (empty, inline) vector; `other` is left empty.
  // NOLINTNEXTLINE(cppcoreguidelines-rvalue-reference-param-not-moved): its storage is taken member by member
  void take(SmallVector&& other) noexcept(std::is_nothrow_move_constructible_v<T>) {
    if (other.on_heap()) {
      data_ = other.data_;
      size_ = other.size_;
      capacity_ = other.capacity_;
      other.data_ = other.inline_data();
      other.size_ = 0;
      other.capacity_ = N;
      return;
    }
    std::uninitialized_move(other.begin(), other.end(), data_);
    size_ = other.size_;
    other.clear();
  }

  // Moves the elements to a heap block of `n` elements (n > size).
  void reallocate(size_t n) {
    T* fresh = std::allocator<T>().allocate(n);
    std::uninitialized_move(begin(), end(), fresh);
    const size_t count = size_;
    release();
    data_ = fresh;
    size_ = count;
    capacity_ = n;
  }

  // emplace_back into a full vector: the new element is built in the new block before
  // the old ones move, so an argument that refers to one of them stays valid.
  template <typename... Args>
  T& grow_emplace(Args&&... args) {
    const size_t n = 2 * std::max(capacity_, N);  // (never below N: tells the compiler the block is not empty)
    T* fresh = std::allocator<T>().allocate(n);
    T* p;
    try {
      p = std::construct_at(fresh + size_, std::forward<Args>(args)...);
    } catch (...) {
      std::allocator<T>().deallocate(fresh, n);
      throw;
    }
    std::uninitialized_move(begin(), end(), fresh);
    const size_t count = size_;
    release();
    data_ = fresh;
    size_ = count + 1;
    capacity_ = n;
    return *p;
  }

  T* data_ = inline_data();
  size_t size_ = 0;
  size_t capacity_ = N;
  alignas(T) std::byte inline_[N * sizeof(T)];
};

}  // namespace base
